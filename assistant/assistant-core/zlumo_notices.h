#pragma once
// Every kind of notice the assistant client delivers to the application. Each delivery names
// its kind while the application's callback runs, so that what holds for a command posted from
// a callback can be checked for each kind in this one list.

namespace zlumo {

#define ZLUMO_NOTICE_KINDS(X)                                                                            \
    X(WakeUp)               /* ZLUMO_CALLBACK_WAKEUP */                                                  \
    X(WakeUpFailed)         /* final 10004 "唤醒失败" */                                                \
    X(RecognitionStarted)   /* ASR status 0 */                                                           \
    X(SpeechBegan)          /* ASR status 1 */                                                           \
    X(SpeechEnded)          /* ASR status 2 */                                                           \
    X(PartialText)          /* ASR status 3 */                                                           \
    X(FinalText)            /* ASR status 4 */                                                           \
    X(MeterLevel)           /* ASR status 5 */                                                           \
    X(RecognitionCancelled) /* ASR status 6 */                                                           \
    X(RecognitionFailed)    /* final 10004 from the recognition */                                       \
    X(RecognitionAbandoned) /* final 10004 "...recognition abandoned by " a start or cleanup */          \
    X(SynthesisBegin)       /* TTS status 0 */                                                           \
    X(SynthesisAudio)       /* TTS status 1 */                                                           \
    X(SynthesisFinish)      /* TTS status 2 */                                                           \
    X(SynthesisFailed)      /* final 10001 from the synthesis */                                         \
    X(SynthesisAbandoned)   /* final 10001 "synthesis abandoned by ZLUMO_CMD_CLEANUP" */                 \
    X(StartFailed)          /* final 10002 */                                                            \
    X(Answer)               /* ZLUMO_CALLBACK_LUMO of a request */                                       \
    X(QueryFailed)          /* final 10006 */                                                            \
    X(ExchangeEnded)        /* final 10007 */                                                            \
    X(Pushed)               /* ZLUMO_CALLBACK_LUMO over the push channel */                              \
    X(Login)                /* ZLUMO_CALLBACK_USER_LOGIN */                                              \
    X(Logout)               /* ZLUMO_CALLBACK_USER_LOGOUT */                                             \
    X(TtsEngineType)        /* ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE */                                     \
    X(HttpResponse)         /* ZLUMO_CALLBACK_HTTP_RESPONSE */

enum class NoticeKind : int {
#define ZLUMO_NOTICE_ENUM(name) name,
    ZLUMO_NOTICE_KINDS(ZLUMO_NOTICE_ENUM)
#undef ZLUMO_NOTICE_ENUM
    None
};

constexpr NoticeKind kNoticeKinds[] = {
#define ZLUMO_NOTICE_ITEM(name) NoticeKind::name,
    ZLUMO_NOTICE_KINDS(ZLUMO_NOTICE_ITEM)
#undef ZLUMO_NOTICE_ITEM
};

const char* notice_kind_name(NoticeKind kind);

// The notice this thread delivers now (the innermost one), None outside every delivery.
NoticeKind delivering_notice();

// Marks a delivery of that kind on this thread while it lives.
class NoticeScope {
public:
    explicit NoticeScope(NoticeKind kind);
    ~NoticeScope();
    NoticeScope(const NoticeScope&) = delete;
    NoticeScope& operator=(const NoticeScope&) = delete;

private:
    NoticeKind m_outer;
};

}  // namespace zlumo
