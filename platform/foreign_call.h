#pragma once
// Calls through a function address with a signature known only at run time:
// up to 16 arguments, each a double or a pointer, and a double or pointer result.
#include <cstdint>
#include <memory>

namespace platform {

enum class ForeignKind : uint8_t { Double, Pointer };

class ForeignSignature {
public:
    static constexpr int kMaxArguments = 16;

    ForeignSignature();
    ~ForeignSignature();
    ForeignSignature(const ForeignSignature&) = delete;
    ForeignSignature& operator=(const ForeignSignature&) = delete;

    // Prepares the call interface once; false for more than kMaxArguments
    // arguments or when the interface cannot be built.
    bool prepare(int argumentCount, const ForeignKind* kinds, ForeignKind result);
    bool prepared() const { return prepared_; }
    int argumentCount() const { return count_; }
    ForeignKind resultKind() const { return result_; }

    // Calls entry. Argument i is read from reals[i] or pointers[i] as its kind
    // asks; the result lands in the matching out value (the other stays 0).
    void call(void* entry, const double* reals, const void* const* pointers, double& realResult,
              const void*& pointerResult) const;

private:
    struct Interface;
    std::unique_ptr<Interface> interface_;
    int count_ = 0;
    ForeignKind kinds_[kMaxArguments] = {};
    ForeignKind result_ = ForeignKind::Double;
    bool prepared_ = false;
};

}  // namespace platform
