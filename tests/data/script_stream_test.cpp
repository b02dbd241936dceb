// The script table's text stream: both versions round-trip, a record keeps its
// stored text scrambled, and bad streams are refused without reading past the end.
#include <gtest/gtest.h>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/memory_stream.h"
#include "data/script_stream.h"
#include "vm/script_table.h"
#include "vm/value.h"

namespace {

// The script table is global, so each test starts from an empty one and leaves an empty one for
// the next. Both freeScripts calls run while consoleEchoOff is set.
class ScriptStream : public ::testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        freeScripts();
    }
    void TearDown() override {
        freeScripts();
        consoleEchoOff = false;
    }
};

// Makes a record that holds its text in one of two forms: plain in sourceText, or scrambled bytes
// through setStoredText.
ScriptAsset* scriptWithText(const char* name, const char* text, bool asStream) {
    auto* record = new ScriptAsset();
    record->ownedName = duplicateString(name);
    record->name = record->ownedName;
    if (asStream) {
        MemoryStream stored;
        stored.writeString(text);
        // On this fresh stream position() is the number of bytes writeString wrote, so the
        // scramble covers the whole written string.
        scrambleBytes(stored.data(), size_t(stored.position()));
        record->setStoredText(stored.data(), stored.size());
    } else {
        record->sourceText = duplicateString(text);
    }
    return record;
}

TEST_F(ScriptStream, TheTextStreamRoundTripsInBothVersions) {
    for (int32_t version : {400, 800}) {
        SCOPED_TRACE(version);
        // Slot 1 is never filled, so the stream must also carry a gap between two scripts.
        resizeScriptTable(3);
        setScript(0, scriptWithText("plain", "x = 1;", false));
        setScript(2, scriptWithText("stored", "y = \"caf\xC3\xA9\";", true));
        // scriptSourceText hands back a tracked allocation that the caller must release with
        // freeTracked.
        char* before = scriptSourceText(*getScript(2));
        EXPECT_STREQ(before, "y = \"caf\xC3\xA9\";");
        freeTracked(before);

        MemoryStream stream;
        writeScriptTable(stream, version);
        // Reading and writing share one position, so the stream is rewound after the write and
        // again after the peek at the version word.
        stream.setPosition(0);
        int32_t word = stream.readInt32();
        EXPECT_EQ(word, version);
        stream.setPosition(0);
        ASSERT_TRUE(readScriptTable(stream));
        ASSERT_EQ(scriptCount(), 3);
        EXPECT_FALSE(scriptExists(1));
        EXPECT_STREQ(scriptName(0), "plain");
        EXPECT_STREQ(scriptName(2), "stored");
        char* a = scriptSourceText(*getScript(0));
        char* b = scriptSourceText(*getScript(2));
        EXPECT_STREQ(a, "x = 1;");
        EXPECT_STREQ(b, "y = \"caf\xC3\xA9\";");
        EXPECT_NE(getScript(2)->storedText, nullptr);
        freeTracked(a);
        freeTracked(b);
    }
}

TEST_F(ScriptStream, BadStreamsAreRefused) {
    MemoryStream badVersion;
    // The versions that round-trip above are 400 and 800; 500 lies between them and must not be
    // taken for either.
    badVersion.writeInt32(500);
    badVersion.writeInt32(0);
    badVersion.setPosition(0);
    EXPECT_FALSE(readScriptTable(badVersion));

    MemoryStream badWord;
    badWord.writeInt32(400);
    badWord.writeInt32(1);
    badWord.writeBool(true);
    badWord.writeString("s");
    badWord.writeInt32(600);
    badWord.setPosition(0);
    EXPECT_FALSE(readScriptTable(badWord));
    // The record named "s" came before the bad word, yet no slot may remain after the refusal.
    EXPECT_EQ(scriptCount(), 0);

    MemoryStream hugeCount;
    hugeCount.writeInt32(800);
    // The largest int32 count with no records behind it must be refused.
    hugeCount.writeInt32(0x7FFFFFFF);
    hugeCount.setPosition(0);
    EXPECT_FALSE(readScriptTable(hugeCount));

    // A table cut short reads what is there as missing scripts, without reading past the end.
    MemoryStream cut;
    // Two records are announced but the data ends after the first name. The result is not checked,
    // only that the call returns.
    cut.writeInt32(400);
    cut.writeInt32(2);
    cut.writeBool(true);
    cut.writeString("only");
    cut.setPosition(0);
    readScriptTable(cut);
}

}  // namespace
