#pragma once
// Typed parameter values of internal messages: a holder (paramBase) owns one param<T>
// whose class fixes the value's kind. Reading a holder as a kind it does not hold gives
// zero, false, an empty text or an empty value, never memory of another type; the narrow
// integer and truth-value readers also accept a held int (applications set those as ints).
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "zqs/zqs_export.h"

namespace zqs {

template <typename T>
class param;

class ZQS_EXPORT paramBase {
public:
    paramBase();
    paramBase(signed char v);
    paramBase(short v);
    paramBase(int v);
    paramBase(long long v);
    paramBase(bool v);
    paramBase(const std::string& v);
    paramBase(const char* v);
    paramBase(float v);
    paramBase(const paramBase& other);

    virtual paramBase* copyInstance() const;
    virtual paramBase& operator=(float v);
    virtual paramBase& operator=(signed char v);
    virtual paramBase& operator=(short v);
    virtual paramBase& operator=(int v);
    virtual paramBase& operator=(long long v);
    virtual paramBase& operator=(bool v);
    virtual paramBase& operator=(std::string v);
    virtual ~paramBase();

    // A text literal is a text, not a truth value.
    paramBase& operator=(const char* v) { return operator=(std::string(v ? v : "")); }
    // Holds a copy of the source's value (any kind); safe on itself.
    paramBase& operator=(const paramBase& other);

    bool isEmpty() const { return held == nullptr || held == this; }

    int valueInt() const;
    float valueFloat() const;
    bool valueBool() const;
    std::string valueString() const;
    signed char valueInt8() const;
    short valueInt16() const;
    int valueInt32() const { return valueInt(); }
    long long valueInt64() const;

    // The held value of kind T, or null when the holder holds another kind.
    template <typename T>
    const T* valuePtr() const;
    // The held value of kind T, or T's empty value.
    template <typename T>
    T valueAs() const {
        const T* v = valuePtr<T>();
        return v ? *v : T();
    }

protected:
    struct SelfHeld {};
    explicit paramBase(SelfHeld) : held(this) {}
    void replaceHeld(paramBase* replacement);

    paramBase* held;
};

template <typename T>
class ZQS_EXPORT param : public paramBase {
public:
    explicit param(const T& v) : paramBase(SelfHeld()), value(v) {}
    param(const param& other) : paramBase(SelfHeld()), value(other.value) {}

    paramBase* copyInstance() const override { return new param<T>(value); }
    using paramBase::operator=;
    param& operator=(const param& other) {
        value = other.value;
        return *this;
    }
    // A value of the object's own kind overwrites it in place; any other kind replaces it.
    paramBase& operator=(float v) override { return assign(v); }
    paramBase& operator=(signed char v) override { return assign(v); }
    paramBase& operator=(short v) override { return assign(v); }
    paramBase& operator=(int v) override { return assign(v); }
    paramBase& operator=(long long v) override { return assign(v); }
    paramBase& operator=(bool v) override { return assign(v); }
    paramBase& operator=(std::string v) override { return assign(std::move(v)); }

    T value;

private:
    template <typename U>
    paramBase& assign(U v) {
        if constexpr (std::is_same<T, U>::value) {
            if (held == this) {
                value = std::move(v);
                return *this;
            }
        }
        return paramBase::operator=(std::move(v));
    }
};

template <typename T>
const T* paramBase::valuePtr() const {
    if (isEmpty()) return nullptr;
    const param<T>* typed = dynamic_cast<const param<T>*>(held);
    return typed ? &typed->value : nullptr;
}

typedef std::map<std::string, paramBase> ParamMap;
typedef std::pair<Memory::zqs_shared_ptr<char>, int> ByteArray;

}  // namespace zqs
