/*
 * Calls a function by its address through libffi, for a signature chosen at run time. prepare
 * describes the signature to libffi and keeps it; call then turns the arrays of doubles and
 * pointers into libffi's form, as often as needed. Until a prepare has succeeded, call does no
 * more than clear its two results.
 */
#include "platform/foreign_call.h"

#include <ffi.h>

namespace platform {

// The cif keeps the address of types, not a copy, so both stay together in one heap object for as
// long as calls are made.
struct ForeignSignature::Interface {
    ffi_cif cif;
    ffi_type* types[kMaxArguments];
};

ForeignSignature::ForeignSignature() = default;
ForeignSignature::~ForeignSignature() = default;

bool ForeignSignature::prepare(int argumentCount, const ForeignKind* kinds, ForeignKind result) {
    prepared_ = false;
    if (argumentCount < 0 || argumentCount > kMaxArguments) return false;
    if (!interface_) interface_ = std::make_unique<Interface>();
    for (int i = 0; i < argumentCount; ++i) {
        kinds_[i] = kinds[i];
        interface_->types[i] = kinds[i] == ForeignKind::Pointer ? &ffi_type_pointer : &ffi_type_double;
    }
    count_ = argumentCount;
    result_ = result;
    // x86-64 Linux has one C calling convention: the default ABI serves both
    // conventions a record may name.
    ffi_type* returns = result == ForeignKind::Pointer ? &ffi_type_pointer : &ffi_type_double;
    prepared_ = ffi_prep_cif(&interface_->cif, FFI_DEFAULT_ABI, unsigned(argumentCount), returns,
                             interface_->types) == FFI_OK;
    return prepared_;
}

void ForeignSignature::call(void* entry, const double* reals, const void* const* pointers, double& realResult,
                            const void*& pointerResult) const {
    realResult = 0;
    pointerResult = nullptr;
    if (!prepared_ || !entry) return;
    void* values[kMaxArguments];
    // libffi takes the address of each value, so a pointer argument passes the address of its slot
    // in pointers, not the pointer itself.
    for (int i = 0; i < count_; ++i)
        values[i] = kinds_[i] == ForeignKind::Pointer ? const_cast<void*>(static_cast<const void*>(&pointers[i]))
                                                      : const_cast<void*>(static_cast<const void*>(&reals[i]));
    auto function = reinterpret_cast<void (*)()>(entry);
    if (result_ == ForeignKind::Pointer) {
        void* out = nullptr;
        ffi_call(&interface_->cif, function, &out, values);
        pointerResult = out;
    } else {
        double out = 0;
        ffi_call(&interface_->cif, function, &out, values);
        realResult = out;
    }
}

}  // namespace platform
