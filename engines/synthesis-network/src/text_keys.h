#pragma once
// Key and value helpers of the text readers (LSTM training configuration and network
// configuration): the value is the text after the first '=', echoed as "key::value".

namespace SPEECH {

// The integer after '='; false (field unchanged) without '=' or a number.
bool take_int(char* line, const char* key, int& field);
// The real after '='; false without '='. A value that does not scan leaves the field, or
// sets it to 0 when zeroOnFail.
bool take_float(char* line, const char* key, float& field, bool zeroOnFail);
// A malloc'ed copy of the text after '=' replaces field; nothing without '='.
void take_text(char* line, const char* key, char*& field);

}  // namespace SPEECH
