/*
 * Exercises the path a parameter takes between an application and the modules. Values sit in
 * paramBase holders, holders sit in the ParamMap of an internal Message, and ZQSSDKMessage is the
 * public form with a separate map for each kind of value. The first tests fix how one holder
 * copies, replaces and rereads its value; the next ones cover each message type alone; the last
 * ones run ZQSSDKMessageImpl both ways. The directions differ on purpose in what is asserted:
 * toInternal shares byte buffers with the public message, while fromInternal copies them and picks
 * the public kind by the key's suffix.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Interface/src/ZQSSDKMessageImpl.h"
#include "core/utility/Message/Message.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "temp_dir.h"
#include "thread_test_support.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_weak_ptr;

namespace {

// Counts its living instances. The copy constructor counts too, so an unexpected copy of the
// object shows up just as an unexpected destruction does.
struct Tracked {
    static int alive;
    Tracked() { ++alive; }
    Tracked(const Tracked&) { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// Builds a ByteArray that owns a fresh copy of the text. The buffer comes from new[], so the
// shared pointer is given an array deleter. No zero byte is added, so readers must go by the
// length in the second member: "abc" gives exactly 3 bytes.
ByteArray bytesOf(const std::string& text) {
    char* buffer = new char[text.size()];
    memcpy(buffer, text.data(), text.size());
    return ByteArray(zqs_shared_ptr<char>(buffer, &zqs_shared_ptr<char>::arrayDestructor), static_cast<int>(text.size()));
}


// The search resumes one character after the start of the last match, so overlapping matches
// count: "aa" is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(ParamBase, EmptyHoldersAndReassignment) {
    // An empty holder has nothing to clone, so copyInstance gives null. Copying such a holder, and
    // then copying that copy, has to cope with the null and end in another empty holder whose
    // reads give 0 and "".
    paramBase empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.copyInstance(), nullptr);
    paramBase copy(empty);
    EXPECT_TRUE(copy.isEmpty());
    paramBase copyOfCopy(copy);
    EXPECT_TRUE(copyOfCopy.isEmpty());
    EXPECT_EQ(copyOfCopy.valueInt(), 0);
    EXPECT_EQ(copyOfCopy.valueString(), "");

    // An assignment replaces the kind together with the value. After 2.5f is stored, valueInt
    // gives 0 and not 2, because a float is not converted for an int read.
    paramBase holder(std::string("text"));
    holder = 7;
    EXPECT_EQ(holder.valueInt(), 7);
    EXPECT_EQ(holder.valueString(), "");  // the text is gone, not reread as another type
    holder = 2.5f;
    EXPECT_FLOAT_EQ(holder.valueFloat(), 2.5f);
    EXPECT_EQ(holder.valueInt(), 0);
    holder = "literal";
    EXPECT_EQ(holder.valueString(), "literal");
    // Text is not judged by its content: a bool read of a non-empty string is still false.
    EXPECT_FALSE(holder.valueBool());

    // A const source and a non-const source can select different assignment overloads, so
    // self-assignment is tried through both. Either one would lose the string if it dropped the
    // old value before reading the new one.
    const auto& sameHolder = holder;
    holder = sameHolder;  // self-assignment keeps the value
    EXPECT_EQ(holder.valueString(), "literal");
    paramBase& alias = holder;
    holder = alias;
    EXPECT_EQ(holder.valueString(), "literal");
}

TEST(ParamBase, CrossKindReads) {
    // A held int is read as a narrower type through its low bytes, and bool follows the lowest
    // byte, not the whole number. 256 is 0x100, so its low byte is 0 and it reads as false and as
    // int8 0, yet as int16 256. 255 reads as int8 -1. 0x12348000 has the low half 0x8000, which is
    // -32768 as int16.
    struct Case {
        int held;
        bool asBool;
        signed char asInt8;
        short asInt16;
    } cases[] = {{1, true, 1, 1}, {0, false, 0, 0}, {65537, true, 1, 1}, {255, true, -1, 255},
                 {256, false, 0, 256}, {-1, true, -1, -1}, {0x12348000, false, 0, -32768}};
    for (const Case& c : cases) {
        paramBase p(c.held);
        EXPECT_EQ(p.valueBool(), c.asBool) << c.held;
        EXPECT_EQ(p.valueInt8(), c.asInt8) << c.held;
        EXPECT_EQ(p.valueInt16(), c.asInt16) << c.held;
        EXPECT_EQ(p.valueInt32(), c.held);
    }
    // A kind read as another kind gives the empty value.
    paramBase text(std::string("12"));
    EXPECT_EQ(text.valueInt(), 0);
    EXPECT_EQ(text.valueInt16(), 0);
    EXPECT_FALSE(text.valueBool());
    EXPECT_EQ(text.valueAs<std::vector<std::string>>().size(), 0u);
    // Narrowing works in one direction: an int can be read as int16, but a held short read as int
    // gives 0.
    paramBase small(static_cast<short>(-3));
    EXPECT_EQ(small.valueInt16(), -3);
    EXPECT_EQ(small.valueInt(), 0);
    // 1 shifted by 40 does not fit in 32 bits, so this value survives only if it is held and
    // returned in full width.
    paramBase wide(static_cast<long long>(1) << 40);
    EXPECT_EQ(wide.valueInt64(), 1ll << 40);
    paramBase truth(true);
    EXPECT_TRUE(truth.valueBool());
}

TEST(ParamBase, CopiesShareBuffersAndCopyValues) {
    // The weak pointer watches the buffer without keeping it alive, so a null from lock() means
    // that the last owner has let go.
    zqs_weak_ptr<char> watch;
    {
        ByteArray bytes = bytesOf("abc");
        watch = bytes.first;
        paramBase a;
        a = param<ByteArray>(bytes);
        // Drops the local reference. From here on just the holders can keep the buffer alive,
        // which is what the checks on watch rely on.
        bytes.first.releaseManagedPointer();
        paramBase b(a);
        EXPECT_EQ(a.valuePtr<ByteArray>()->first.getPTR(), b.valuePtr<ByteArray>()->first.getPTR());
        a = 1;
        EXPECT_TRUE(watch.lock().getPTR());  // b still holds the buffer
    }
    EXPECT_FALSE(watch.lock().getPTR());

    paramBase list;
    list = param<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    paramBase listCopy(list);
    // valuePtr gives const access to the value inside the holder, so the cast is needed to change
    // it in place. The copy's list grows to 3 entries while the original must stay at 2: a list is
    // duplicated along with its holder, unlike the bytes above.
    const_cast<std::vector<std::string>*>(listCopy.valuePtr<std::vector<std::string>>())->push_back("c");
    EXPECT_EQ(list.valueAs<std::vector<std::string>>().size(), 2u);

    // The counter is static and outlives a test, so it is set back before use.
    Tracked::alive = 0;
    {
        Tracked object;
        paramBase raw;
        // The holder stores the address, not a Tracked. The object lives on the stack, so a holder
        // that deleted its pointer would be freeing memory it does not own; the count is read
        // after one copy of the holder has already ended.
        raw = param<Tracked*>(&object);
        { paramBase rawCopy(raw); EXPECT_EQ(*rawCopy.valuePtr<Tracked*>(), &object); }
        EXPECT_EQ(Tracked::alive, 1);  // never freed by the parameter
    }

    // The holder changes from a plain number to a map, after which a float read no longer finds
    // 1.5 and falls back to 0.
    paramBase holder(1.5f);
    holder = param<std::map<std::string, std::string>>(std::map<std::string, std::string>{{"k", "v"}});
    auto map = holder.valueAs<std::map<std::string, std::string>>();
    EXPECT_EQ(map["k"], "v");
    EXPECT_FLOAT_EQ(holder.valueFloat(), 0.0f);
}

TEST(Message, MakeSharesTheMapAndTextForm) {
    zqs_shared_ptr<ParamMap> map(new ParamMap());
    (*map)["c.bool"] = true;
    (*map)["a.int"] = 5;
    MessagePtr message = Message::make("asr.start", map);
    (*map)["b.string"] = "x";  // the message sees the caller's later change
    // Entries come in key order, not in the order they were added, and each one ends with "--". A
    // bool leaves the place after its "=" blank.
    EXPECT_EQ(message->toString(), "asr.start=[a.int=5--b.string=x--c.bool=--]");

    zqs_shared_ptr<ParamMap> wakeMap(new ParamMap());
    (*wakeMap)["x.int16_t"] = static_cast<short>(3);
    (*wakeMap)["y.int"] = -2;
    // An int16 value is left blank as well, while the int beside it is printed.
    EXPECT_EQ(Message::make("wak.start", wakeMap)->toString(), "wak.start=[x.int16_t=--y.int=-2--]");

    zqs_shared_ptr<ParamMap> none(new ParamMap());
    EXPECT_EQ(Message::make("asr.start", none)->toString(), "asr.start=[]");
    // A null map and an empty map look alike in the text form, but a message made from a null map
    // keeps params null. Code that walks params has to check for this first.
    zqs_shared_ptr<ParamMap> noMap;
    MessagePtr bare = Message::make("asr.stop", noMap);
    EXPECT_FALSE(bare->params.getPTR());
    EXPECT_EQ(bare->toString(), "asr.stop=[]");
    EXPECT_EQ(bare->data_chunk_len, 0);
}

TEST(ZQSSDKMessage, MapsAreIndependentAndBytesAreCopied) {
    ZQSSDKMessage empty;
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(empty.string_param_keys().empty() && empty.int_param_keys().empty() &&
                empty.float_param_keys().empty() && empty.char_param_keys().empty() &&
                empty.vector_param_keys().empty());

    ZQSSDKMessage m("asr.start");
    // Each kind has its own map. The second string under "k" replaces the first, while the int 5
    // under the same key is stored beside it and disturbs neither.
    m.set_parameter("k", std::string("one"));
    m.set_parameter("k", std::string("two"));
    m.set_parameter("k", 5);
    std::string text;
    int number = 0;
    float f = 9.0f;
    ASSERT_TRUE(m.get_parameter("k", text));
    ASSERT_TRUE(m.get_parameter("k", number));
    EXPECT_EQ(text, "two");
    EXPECT_EQ(number, 5);
    // A failed lookup returns false and leaves the output variable alone, so f keeps the 9.0 it
    // was given.
    EXPECT_FALSE(m.get_parameter("k", f));
    EXPECT_EQ(f, 9.0f);

    m.set_parameter("b.int", 1);
    m.set_parameter("a.int", 2);
    m.set_parameter("A.int", 3);
    // Keys are sorted by character code, so the capital "A.int" precedes "a.int". The "k" comes
    // from the int stored further up.
    EXPECT_EQ(m.int_param_keys(), (std::vector<std::string>{"A.int", "a.int", "b.int", "k"}));

    char bytes[] = {'x', 'y', 'z'};
    m.set_parameter("data", bytes, 3);
    // Changing the caller's array after the call must not reach the message, which has to hold its
    // own copy of the bytes.
    bytes[0] = 'q';
    const char* data = nullptr;
    int len = 0;
    ASSERT_TRUE(m.get_parameter("data", data, len));
    EXPECT_EQ(std::string(data, 3), "xyz");

    struct NoBytes {
        const char* data;
        int len;
    } noBytes[] = {{nullptr, 5}, {bytes, 0}};
    // A null pointer with a length of 5 and a real pointer with a length of 0 both leave an entry
    // that is found but holds null and 0. The negative length below differs: no entry is stored at
    // all, so the lookup fails.
    for (const NoBytes& c : noBytes) {
        m.set_parameter("empty", c.data, c.len);
        ASSERT_TRUE(m.get_parameter("empty", data, len));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(len, 0);
    }
    m.set_parameter("negative", bytes, -1);
    EXPECT_FALSE(m.get_parameter("negative", data, len));

    const char* original = nullptr;
    m.get_parameter("data", original, len);
    // The source is on the heap so that it can be destroyed before the assigned message is read.
    // The bytes must outlive it, since every copy holds a share of the buffer.
    ZQSSDKMessage* source = new ZQSSDKMessage(m);
    ZQSSDKMessage assigned;
    assigned = *source;
    const char* copied = nullptr;
    ASSERT_TRUE(source->get_parameter("data", copied, len));
    EXPECT_EQ(copied, original);  // copies share the buffer
    delete source;
    ASSERT_TRUE(assigned.get_parameter("data", copied, len));
    EXPECT_EQ(std::string(copied, 3), "xyz");
    const auto& sameAssigned = assigned;
    assigned = sameAssigned;
    EXPECT_EQ(assigned.name, "asr.start");
}

TEST(MessageConversion, ToInternalByPublicMap) {
    ZQSSDKMessage m("asr.push_audio");
    // The public message can hold a string and an int under one key, but the internal map has a
    // single slot for each key. The int takes it, as the check for 5 shows.
    m.set_parameter("same", std::string("text"));
    m.set_parameter("same", 5);
    m.set_parameter("level.float", 0.5f);
    m.set_parameter("flag.bool", 1);
    m.set_parameter("blob.byte_array", "abcd", 4);
    m.set_parameter(DATA_CHUNK, "pcm!", 4);
    m.set_parameter("list.vector<string>", std::vector<std::string>{"a"});
    m.set_parameter("tts.text.zqs_shared_ptr<uint8_t>", "\xe4\xb8\xad", 3);

    MessagePtr internal = ZQSSDKMessageImpl::toInternal(m);
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->name, "asr.push_audio");
    ParamMap& params = *internal->params;
    // The audio chunk does not travel among the parameters. It moves to the message's own
    // data_chunk and data_chunk_len.
    EXPECT_EQ(params.count(DATA_CHUNK), 0u);
    EXPECT_EQ(params["same"].valueInt(), 5);
    EXPECT_TRUE(params["flag.bool"].valueBool());
    EXPECT_FLOAT_EQ(params["level.float"].valueFloat(), 0.5f);
    const char* publicBytes = nullptr;
    int len = 0;
    m.get_parameter("blob.byte_array", publicBytes, len);
    // Equal addresses show that this direction shares the public message's buffer and copies no
    // bytes.
    EXPECT_EQ(params["blob.byte_array"].valuePtr<ByteArray>()->first.getPTR(), publicBytes);
    m.get_parameter(DATA_CHUNK, publicBytes, len);
    EXPECT_EQ(internal->data_chunk.getPTR(), publicBytes);
    EXPECT_EQ(internal->data_chunk_len, 4);
    // Lists (the recognition's key pair, say) reach the module.
    ASSERT_EQ(params.count("list.vector<string>"), 1u);
    const std::vector<std::string>* list = params["list.vector<string>"].valuePtr<std::vector<std::string>>();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, std::vector<std::string>{"a"});
    const zqs_shared_ptr<unsigned char>* text = params["tts.text.zqs_shared_ptr<uint8_t>"].valuePtr<zqs_shared_ptr<unsigned char>>();
    ASSERT_TRUE(text && text->getPTR());
    EXPECT_STREQ(reinterpret_cast<const char*>(text->getPTR()), "\xe4\xb8\xad");  // zero-ended copy

    // Round 0 passes a real pointer with length 0, round 1 passes null with length 3. Neither
    // carries any bytes, so the length must come out as 0 in both and never as 3 beside a null
    // pointer.
    for (int emptyLen : {0, 1}) {
        ZQSSDKMessage e("wak.push_audio");
        e.set_parameter(DATA_CHUNK, emptyLen ? nullptr : "x", emptyLen ? 3 : 0);
        MessagePtr converted = ZQSSDKMessageImpl::toInternal(e);
        EXPECT_FALSE(converted->data_chunk.getPTR());
        EXPECT_EQ(converted->data_chunk_len, 0);
    }
}

namespace {
// Converter handed to toInternal. Returning true means the entry has been dealt with and is not
// copied under its own key; returning false leaves it to the normal conversion. One public entry
// may become several internal ones, even of other kinds, as "json" does here.
bool takeUpper(ZQSSDKMessageImpl::StringMap::iterator& entry, ParamMap* params) {
    if (entry->first != "json") return false;
    (*params)["first.string"] = entry->second + "!";
    (*params)["second.int"] = 2;
    return true;
}
}  // namespace

TEST(MessageConversion, ConvertersReshapeEntries) {
    ZQSSDKMessage m("asr.config");
    m.set_parameter("json", std::string("v"));
    m.set_parameter("plain.string", std::string("p"));
    MessagePtr internal = ZQSSDKMessageImpl::toInternal(m, &takeUpper);
    ParamMap& params = *internal->params;
    EXPECT_EQ(params.count("json"), 0u);
    EXPECT_EQ(params["first.string"].valueString(), "v!");
    EXPECT_EQ(params["second.int"].valueInt(), 2);
    EXPECT_EQ(params["plain.string"].valueString(), "p");
}

TEST(MessageConversion, FromInternalBySuffix) {
    // The key's suffix, not the kind of the held value, selects the public map. It must match in
    // full, so "x.intx" is not taken as an int, while ".string" is accepted although nothing
    // stands before the suffix.
    zqs_shared_ptr<ParamMap> map(new ParamMap());
    (*map)["cb.asr.status.int"] = 4;
    (*map)["cb.error.domain.int16_t"] = static_cast<short>(-3);
    (*map)["cb.error.code.int16_t"] = encode_error(20, -2);  // packed, read through its low half
    (*map)["cb.asr.result.string"] = "text";
    (*map)["level.float"] = 0.5f;
    (*map)["ok.bool"] = true;
    (*map)["n.int32_t"] = 77;
    (*map)["x.intx"] = 1;
    (*map)["y.int64_t"] = 1;
    (*map)[".string"] = "bare";
    (*map)["words.vector<string>"] = param<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    (*map)["raw.byte_array"] = param<ByteArray>(bytesOf("raw"));
    MessagePtr internal = Message::make("ASR.callback", map);

    // The warnings are written during the conversion, so the capture has to be running before
    // fromInternal is called.
    zqstest::LogCapture log(ZQS_LOG_LEVEL_WARN);
    ZQSSDKMessage out = ZQSSDKMessageImpl::fromInternal(internal.getPTR());
    std::string logText = log.text();
    EXPECT_EQ(out.name, "ASR.callback");
    int v = 0;
    // The public message has no separate kinds for int16, int32 or bool; they all come out as int.
    // The sign survives the widening, so -3 stays -3, and true becomes 1.
    struct IntCase {
        const char* key;
        int value;
    } ints[] = {{"cb.asr.status.int", 4}, {"cb.error.domain.int16_t", -3}, {"cb.error.code.int16_t", -2},
                {"ok.bool", 1}, {"n.int32_t", 77}};
    for (const IntCase& c : ints) {
        ASSERT_TRUE(out.get_parameter(c.key, v)) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    std::string s;
    ASSERT_TRUE(out.get_parameter(".string", s));
    EXPECT_EQ(s, "bare");
    std::vector<std::string> words;
    ASSERT_TRUE(out.get_parameter("words.vector<string>", words));
    EXPECT_EQ(words.size(), 2u);
    const char* data = nullptr;
    int len = 0;
    ASSERT_TRUE(out.get_parameter("raw.byte_array", data, len));
    EXPECT_EQ(std::string(data, len), "raw");
    // Different addresses show that this direction copies the bytes, the reverse of toInternal.
    EXPECT_NE(data, internal->params->at("raw.byte_array").valuePtr<ByteArray>()->first.getPTR());
    // The chunk entry exists even if the internal message carried no data, so a listener finds the
    // key and has to look at the length.
    ASSERT_TRUE(out.get_parameter(DATA_CHUNK, data, len));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);
    float f = 0;
    // Floats are not carried in this direction: the entry is dropped with a warning, although
    // toInternal does accept "level.float".
    EXPECT_FALSE(out.get_parameter("level.float", f));
    // The "]" that closes the log prefix and the line end are part of the search, so the whole
    // message text must match and appear exactly once.
    EXPECT_EQ(countOf(logText, "]unknown key type: level.float\n"), 1u);
    EXPECT_EQ(countOf(logText, "]unknown key type: x.intx\n"), 1u);
    EXPECT_EQ(countOf(logText, "]unknown key type: y.int64_t\n"), 1u);
}

TEST(MessageConversion, WorkedExampleAndDataChunk) {
    zqs_shared_ptr<ParamMap> map(new ParamMap());
    (*map)["cb.asr.status.int"] = 4;
    (*map)["cb.error.domain.int16_t"] = static_cast<short>(-3);
    (*map)["cb.asr.result.string"] = "hello";
    (*map)["level.float"] = 0.5f;
    MessagePtr internal = Message::make("ASR.callback", map);
    zqstest::LogCapture log(ZQS_LOG_LEVEL_WARN);
    ZQSSDKMessage out = ZQSSDKMessageImpl::fromInternal(internal.getPTR());
    std::string logText = log.text();
    EXPECT_EQ(out.int_param_keys(), (std::vector<std::string>{"cb.asr.status.int", "cb.error.domain.int16_t"}));
    EXPECT_EQ(out.char_param_keys(), (std::vector<std::string>{DATA_CHUNK}));
    // One unknown key and one warning line in total: the conversion reports the float and nothing
    // else.
    EXPECT_EQ(countOf(logText, "unknown key type: "), 1u);
    EXPECT_EQ(countOf(logText, "[WARN]"), 1u);

    // The null map shows that a message with data but no parameters can be converted.
    zqs_shared_ptr<ParamMap> noMap;
    MessagePtr withData = Message::make("TTS.callback", noMap);
    ByteArray pcm = bytesOf("pcm");
    withData->data_chunk = pcm.first;
    withData->data_chunk_len = 3;
    ZQSSDKMessage copied = ZQSSDKMessageImpl::fromInternal(withData.getPTR());
    const char* data = nullptr;
    int len = 0;
    ASSERT_TRUE(copied.get_parameter(DATA_CHUNK, data, len));
    EXPECT_EQ(std::string(data, len), "pcm");
    // The chunk is copied just like byte parameters, so the public message does not point into the
    // internal one.
    EXPECT_NE(data, pcm.first.getPTR());
}
