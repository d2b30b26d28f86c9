#pragma once
// The speech SDK's JSON tree, with the interface of the classic cJSON 1.0 line, in namespace
// zqs (no macros, no C linkage, so the push client's cJSON can share a translation unit).
// A number read from text keeps its source text and prints back unchanged. The parser has
// a nesting limit and its error pointer is per thread.
#include <cstddef>

namespace zqs {

// Kinds (low 8 bits of cJSON::type) and flags.
namespace cJSONType {
constexpr int False = 0;
constexpr int True = 1;
constexpr int Null = 2;
constexpr int Number = 3;
constexpr int String = 4;
constexpr int Array = 5;
constexpr int Object = 6;
constexpr int IsReference = 256;
constexpr int StringIsConst = 512;
}  // namespace cJSONType

// Deepest nesting of arrays and objects the parser accepts.
constexpr int kJSONNestingLimit = 1000;

struct cJSON {
    cJSON* next;
    cJSON* prev;
    cJSON* child;
    int type;
    char* valuestring;
    int valueint;
    double valuedouble;
    char* string;
};

struct cJSON_Hooks {
    void* (*malloc_fn)(size_t size);
    void (*free_fn)(void* pointer);
};

void cJSON_InitHooks(cJSON_Hooks* hooks);

cJSON* cJSON_Parse(const char* value);
cJSON* cJSON_ParseWithOpts(const char* value, const char** return_parse_end, int require_null_terminated);
// Where the calling thread's last parse failed.
const char* cJSON_GetErrorPtr();

char* cJSON_Print(const cJSON* item);
char* cJSON_PrintUnformatted(const cJSON* item);
char* cJSON_PrintBuffered(const cJSON* item, int prebuffer, int fmt);
// Frees text returned by the printers with the current free hook.
void cJSON_free(void* pointer);
void cJSON_Delete(cJSON* item);

int cJSON_GetArraySize(const cJSON* array);
cJSON* cJSON_GetArrayItem(const cJSON* array, int index);
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* key);

cJSON* cJSON_CreateNull();
cJSON* cJSON_CreateTrue();
cJSON* cJSON_CreateFalse();
cJSON* cJSON_CreateBool(int b);
cJSON* cJSON_CreateNumber(double num);
cJSON* cJSON_CreateString(const char* string);
cJSON* cJSON_CreateArray();
cJSON* cJSON_CreateObject();
cJSON* cJSON_CreateIntArray(const int* numbers, int count);
cJSON* cJSON_CreateFloatArray(const float* numbers, int count);
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count);
cJSON* cJSON_CreateStringArray(const char** strings, int count);

void cJSON_AddItemToArray(cJSON* array, cJSON* item);
void cJSON_AddItemToObject(cJSON* object, const char* key, cJSON* item);
void cJSON_AddItemToObjectCS(cJSON* object, const char* key, cJSON* item);
void cJSON_AddItemReferenceToArray(cJSON* array, cJSON* item);
void cJSON_AddItemReferenceToObject(cJSON* object, const char* key, cJSON* item);

cJSON* cJSON_DetachItemFromArray(cJSON* array, int which);
void cJSON_DeleteItemFromArray(cJSON* array, int which);
cJSON* cJSON_DetachItemFromObject(cJSON* object, const char* key);
void cJSON_DeleteItemFromObject(cJSON* object, const char* key);

void cJSON_InsertItemInArray(cJSON* array, int which, cJSON* newitem);
void cJSON_ReplaceItemInArray(cJSON* array, int which, cJSON* newitem);
void cJSON_ReplaceItemInObject(cJSON* object, const char* key, cJSON* newitem);

cJSON* cJSON_Duplicate(const cJSON* item, int recurse);
void cJSON_Minify(char* json);

// Null for null or empty text.
cJSON* read_json(const char* text);
cJSON* get_json_item(const cJSON* object, const char* key);
cJSON* get_json_array_item(const cJSON* array, unsigned index);

}  // namespace zqs
