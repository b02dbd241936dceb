#pragma once
// Copies and releases of Values for the interpreter's hot paths: a text or an
// array record only changes its count (and the copy's owner mark) in place, as
// copyValue and Value::release leave them; a record's last reference and every
// other counted kind take Value's own path.
#include "vm/value.h"

// Drops what the value holds, as Value::release does; the caller resets the cell if it keeps it.
inline void releaseValueQuickly(Value& value) {
    if (value.is(ValueKind::String)) {
        if (value.str && value.str->refCount > 1) {
            --value.str->refCount;
            return;
        }
    } else if (value.is(ValueKind::Array)) {
        if (value.arr && value.arr->refCount > 1) {
            disownArray(value);
            --value.arr->refCount;
            return;
        }
    } else if (!value.needsRelease()) {
        return;
    }
    value.release();
}

// Overwrites destination (holding nothing) with a copy of source, as copyValue does.
inline void copyValueQuickly(Value& destination, const Value& source) {
    if (source.is(ValueKind::String)) {
        destination = source;
        addStringRef(source.str);
        return;
    }
    if (source.is(ValueKind::Array)) {
        // A copy never carries the owner mark; it claims a record that nobody owns.
        destination = source;
        destination.flags &= ~ValueFlags::ArrayOwner;
        if (destination.arr) {
            ++destination.arr->refCount;
            if (!destination.arr->owned) claimArray(destination);
        }
        return;
    }
    copyValue(destination, source);
}
