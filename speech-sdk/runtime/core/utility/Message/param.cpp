/*
 * Implements the holder side of typed values: building or assigning from a plain value allocates a
 * param<T> that held points to, and the readers look through held for the kind they want. A held
 * that is null or points to the object itself counts as empty; any other held is owned by this
 * object and deleted with it. Copies go through copyInstance, so two holders never share one
 * value.
 */
#include "core/utility/Message/param.h"

namespace zqs {

paramBase::paramBase() : held(this) {}
paramBase::paramBase(signed char v) : held(new param<signed char>(v)) {}
paramBase::paramBase(short v) : held(new param<short>(v)) {}
paramBase::paramBase(int v) : held(new param<int>(v)) {}
paramBase::paramBase(long long v) : held(new param<long long>(v)) {}
paramBase::paramBase(bool v) : held(new param<bool>(v)) {}
paramBase::paramBase(const std::string& v) : held(new param<std::string>(v)) {}
// A null pointer becomes a held empty text, so isEmpty is false afterwards.
paramBase::paramBase(const char* v) : held(new param<std::string>(v ? v : "")) {}
paramBase::paramBase(float v) : held(new param<float>(v)) {}
// An empty source gives a null held; copying its pointer instead would tie this holder to the
// source's lifetime.
paramBase::paramBase(const paramBase& other) : held(other.copyInstance()) {}

paramBase::~paramBase() {
    // A param<T> normally points to itself, so deleting held without this test would run its
    // destructor again.
    if (!isEmpty()) delete held;
}

// The call on held reaches the override in param<T>, which returns a new object that the caller
// then owns.
paramBase* paramBase::copyInstance() const { return isEmpty() ? nullptr : held->copyInstance(); }

void paramBase::replaceHeld(paramBase* replacement) {
    paramBase* old = held;
    held = replacement;
    // A default-built holder points to itself until its first assignment; deleting old then would
    // destroy the object being assigned.
    if (old && old != this) delete old;
}

// The new value is made before the old one goes, so a value may be assigned from itself.
paramBase& paramBase::operator=(float v) {
    replaceHeld(new param<float>(v));
    return *this;
}
paramBase& paramBase::operator=(signed char v) {
    replaceHeld(new param<signed char>(v));
    return *this;
}
paramBase& paramBase::operator=(short v) {
    replaceHeld(new param<short>(v));
    return *this;
}
paramBase& paramBase::operator=(int v) {
    replaceHeld(new param<int>(v));
    return *this;
}
paramBase& paramBase::operator=(long long v) {
    replaceHeld(new param<long long>(v));
    return *this;
}
paramBase& paramBase::operator=(bool v) {
    replaceHeld(new param<bool>(v));
    return *this;
}
paramBase& paramBase::operator=(std::string v) {
    replaceHeld(new param<std::string>(std::move(v)));
    return *this;
}

paramBase& paramBase::operator=(const paramBase& other) {
    if (&other == this) return *this;
    // A copy of an empty holder holds nothing at all.
    replaceHeld(other.copyInstance());
    return *this;
}

// These four readers convert nothing: a held short of 5 gives 0 through valueInt, because the kind
// must match exactly.
int paramBase::valueInt() const { return valueAs<int>(); }
float paramBase::valueFloat() const { return valueAs<float>(); }
std::string paramBase::valueString() const { return valueAs<std::string>(); }
long long paramBase::valueInt64() const { return valueAs<long long>(); }

bool paramBase::valueBool() const {
    if (const bool* v = valuePtr<bool>()) return *v;
    // Only the low byte of an int decides: 256 (0x100) reads as false, 257 as true.
    if (const int* v = valuePtr<int>()) return (*v & 0xFF) != 0;
    return false;
}

signed char paramBase::valueInt8() const {
    if (const signed char* v = valuePtr<signed char>()) return *v;
    // Keeps the low byte and takes it as signed: 200 (0xC8) gives -56, 300 gives 44.
    if (const int* v = valuePtr<int>()) return static_cast<signed char>(static_cast<uint8_t>(*v & 0xFF));
    return 0;
}

short paramBase::valueInt16() const {
    if (const short* v = valuePtr<short>()) return *v;
    // The same narrowing over 16 bits: 40000 gives -25536, 65536 gives 0.
    if (const int* v = valuePtr<int>()) return static_cast<short>(static_cast<uint16_t>(*v & 0xFFFF));
    return 0;
}

}  // namespace zqs
