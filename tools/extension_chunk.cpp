/*
 * Moves extension declarations between game text and the EXTN chunk. The parser fills an
 * ExtensionDeclaration from one block, the writer lays the declarations out as nested offset
 * tables (extensions, then files, then functions), and the lister walks those tables to print
 * blocks in the parser's syntax. Writer and lister depend on the same field order, so a change to
 * the layout has to be made in both.
 */
#include "tools/extension_chunk.h"

#include "data/byte_reader.h"
#include "tools/chunk_text.h"

using namespace chunk_text;

namespace {

// A null offset stands for an absent text; the lister turns offset 0 back into an empty string and
// then prints nothing for it.
void putOptionalText(FormBuilder& form, FormBuilder::ChunkId chunk, const std::string& text) {
    if (text.empty()) form.putNullOffset(chunk);
    else form.putTextOffset(chunk, text);
}

// Accepts the two words or a plain number, so other kinds survive a round trip: 3 parses to 3 and
// kindText prints 3 again. kind is not written on failure.
bool parseKind(const std::string& word, int32_t& kind) {
    int64_t n = 0;
    if (word == "real") kind = 2;
    else if (word == "text") kind = 1;
    else if (parseNumber(word, INT32_MIN, INT32_MAX, n)) kind = int32_t(n);
    else return false;
    return true;
}

std::string kindText(int32_t kind) { return kind == 1 ? "text" : kind == 2 ? "real" : std::to_string(kind); }

}  // namespace

// Appends everything to one chunk, outer records before inner ones. Each table is reserved with
// its final count, then each slot is pointed at the payload's current end just before its record
// is written, so setPositionOffset has to come before the record's first field.
bool writeExtensionChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ExtensionDeclaration>& extensions,
                         std::string&) {
    const size_t tableAt = putOffsetTable(form, chunk, int32_t(extensions.size()));
    for (size_t p = 0; p < extensions.size(); ++p) {
        const ExtensionDeclaration& e = extensions[p];
        form.setPositionOffset(chunk, tableAt + 4 * p, chunk, form.payload(chunk).size());
        // A nameless extension gets a null offset, unlike an empty name, which still gets a text
        // offset.
        if (e.nameless) form.putNullOffset(chunk); else form.putTextOffset(chunk, e.name);
        putOptionalText(form, chunk, e.secondText);
        putOptionalText(form, chunk, e.thirdText);
        const size_t filesAt = putOffsetTable(form, chunk, int32_t(e.files.size()));
        for (size_t f = 0; f < e.files.size(); ++f) {
            const ExtensionFileDeclaration& file = e.files[f];
            form.setPositionOffset(chunk, filesAt + 4 * f, chunk, form.payload(chunk).size());
            form.putTextOffset(chunk, file.fileName);
            // The final function is stored before the init function, the reverse of the order in
            // the text; the lister reads them in this stored order.
            putOptionalText(form, chunk, file.finalFunction);
            putOptionalText(form, chunk, file.initFunction);
            form.putI32(chunk, file.kind);
            const size_t functionsAt = putOffsetTable(form, chunk, int32_t(file.functions.size()));
            for (size_t g = 0; g < file.functions.size(); ++g) {
                const ExtensionFunctionDeclaration& fn = file.functions[g];
                form.setPositionOffset(chunk, functionsAt + 4 * g, chunk, form.payload(chunk).size());
                form.putTextOffset(chunk, fn.name);
                form.putI32(chunk, fn.id);
                form.putI32(chunk, fn.convention);
                form.putI32(chunk, fn.returnKind);
                form.putTextOffset(chunk, fn.externalName);
                // The argument count is followed directly by the kinds, with no offset table
                // between them.
                form.putU32(chunk, uint32_t(fn.kinds.size()));
                for (int32_t k : fn.kinds) form.putI32(chunk, k);
            }
        }
    }
    return true;
}

// Checks the opening line, which arrives already split, then handles each body line in the
// callback given to readBlock. The callback fills extension as it goes, so a failed parse leaves
// it partly filled.
bool parseExtensionBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                         ExtensionDeclaration& extension, std::string& error) {
    // Keyword, name and whole pairs give an even count: 2 words alone, 4 with one pair, 6 with
    // two.
    if (head.size() < 2 || head.size() % 2 != 0) {
        error = "extension takes a name and optionally second TEXT and third TEXT";
        return false;
    }
    extension.name = head[1];
    extension.nameless = head[1] == "-";
    for (size_t i = 2; i + 1 < head.size(); i += 2) {
        if (head[i] == "second") extension.secondText = head[i + 1];
        else if (head[i] == "third") extension.thirdText = head[i + 1];
        else return (error = "extension takes second TEXT and third TEXT after its name", false);
    }
    return readBlock(lines, next, "extension", error, [&](const std::vector<std::string>& w, std::string& problem) {
        int64_t n = 0;
        if (w[0] == "file") {
            ExtensionFileDeclaration file;
            // Here the count must be odd: file, name and kind make 3 words, and each init or final
            // pair adds 2.
            if (w.size() < 3 || w.size() % 2 == 0 || !parseNumber(w[2], INT32_MIN, INT32_MAX, n))
                return (problem = "file takes a name, a kind and optionally init F and final F", false);
            file.fileName = w[1];
            file.kind = int32_t(n);
            for (size_t i = 3; i + 1 < w.size(); i += 2) {
                if (w[i] == "init") file.initFunction = w[i + 1];
                else if (w[i] == "final") file.finalFunction = w[i + 1];
                else return (problem = "file takes init F and final F after its kind", false);
            }
            extension.files.push_back(std::move(file));
            return true;
        }
        if (w[0] == "function") {
            // Functions attach to the last file pushed, so the order of lines decides which file
            // owns them.
            if (extension.files.empty()) return (problem = "function comes after a file line", false);
            ExtensionFunctionDeclaration fn;
            // Six words describe a function without arguments; each further word is one argument
            // kind.
            if (w.size() < 6) return (problem = "function takes NAME EXTERNAL ID CONVENTION RETURN KINDS...", false);
            fn.name = w[1];
            fn.externalName = w[2];
            if (!parseNumber(w[3], INT32_MIN, INT32_MAX, n)) return (problem = "function id must be a number", false);
            fn.id = int32_t(n);
            if (!parseNumber(w[4], INT32_MIN, INT32_MAX, n)) return (problem = "function convention must be a number", false);
            fn.convention = int32_t(n);
            if (!parseKind(w[5], fn.returnKind)) return (problem = "function return is real, text or a number", false);
            for (size_t i = 6; i < w.size(); ++i) {
                int32_t kind;
                if (!parseKind(w[i], kind)) return (problem = "argument kinds are real, text or a number", false);
                fn.kinds.push_back(kind);
            }
            extension.files.back().functions.push_back(std::move(fn));
            return true;
        }
        problem = "unknown extension line " + w[0];
        return false;
    });
}

// Reads the layout of writeExtensionChunk and appends to out while reading, so out can hold
// partial text when the result is false.
bool listExtensionChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("EXTN"));
    auto text = [&](uint32_t offset) -> std::string {
        const char* t = offset ? chunk.textAt(offset, "extension text") : nullptr;
        return t ? t : "";
    };
    std::vector<uint32_t> packages = chunk.offsetList();
    for (size_t p = 0; p < packages.size() && !chunk.failed(); ++p) {
        if (!packages[p]) continue;
        ByteReader e = chunk.restFrom(packages[p], "extension package");
        const uint32_t nameAt = e.u32();
        // Declarators in one declaration are evaluated left to right, so these reads follow the
        // stored field order. Joined into a single expression with +, the reads could happen in
        // another order.
        std::string second = text(e.u32()), third = text(e.u32());
        out += "extension " + (nameAt ? quotedText(text(nameAt)) : std::string("-"));
        if (!second.empty()) out += " second " + quotedText(second);
        if (!third.empty()) out += " third " + quotedText(third);
        out += "\n";
        std::vector<uint32_t> files = e.offsetList();
        for (uint32_t fileAt : files) {
            if (!fileAt || chunk.failed()) continue;
            ByteReader f = chunk.restFrom(fileAt, "extension file");
            std::string name = text(f.u32()), finalName = text(f.u32()), initName = text(f.u32());
            out += "    file " + quotedText(name) + " " + std::to_string(f.i32());
            if (!initName.empty()) out += " init " + quotedText(initName);
            if (!finalName.empty()) out += " final " + quotedText(finalName);
            out += "\n";
            std::vector<uint32_t> functions = f.offsetList();
            for (uint32_t functionAt : functions) {
                if (!functionAt || chunk.failed()) continue;
                ByteReader g = chunk.restFrom(functionAt, "extension function");
                std::string fnName = text(g.u32());
                const int32_t id = g.i32(), convention = g.i32(), returnKind = g.i32();
                std::string external = text(g.u32());
                out += "    function " + quotedText(fnName) + " " + quotedText(external) + " " + std::to_string(id) + " " +
                       std::to_string(convention) + " " + kindText(returnKind);
                const uint32_t kinds = g.count(4);
                for (uint32_t k = 0; k < kinds && !g.failed(); ++k) out += " " + kindText(g.i32());
                out += "\n";
            }
        }
        out += "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}
