/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Brivelstone audio-fingerprint module: the binary interface a host program uses.
 *
 * The module exports one function, NORLModuleQueryInterface. Called with an
 * interface name it returns the address of a static, read-only table:
 *
 *   "NORLModuleInterface"  BaseInterface       (the common header alone)
 *   "siggen"               SigGenInterface     (signature generators)
 *   "workorder"            WorkOrderInterface  (work orders)
 *
 * Names are compared ASCII case-insensitively; any other name, and null, give
 * null. Every table is a sequence of pointer-sized words: word i lies at byte
 * offset i * sizeof(void *), so the word positions are the same on 32-bit and
 * 64-bit platforms. Word 8 of the two working tables holds the table's size in
 * bytes on the running platform (80 and 84 on 32-bit, 160 and 168 on 64-bit).
 *
 * Numbers crossing the interface are 32-bit; generator and work-order handles
 * are opaque pointers. The module never keeps a pointer to host memory beyond
 * the call that received it, except a work order attached to a generator.
 *
 * This header compiles as C (C99 or later) and as C++.
 */
#ifndef BRIVELSTONE_MODULE_INTERFACE_H
#define BRIVELSTONE_MODULE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define BRV_CALL __cdecl
#else
#define BRV_CALL
#endif

#if defined(BRIVELSTONE_BUILDING_MODULE)
#if defined(_WIN32)
#define BRV_EXPORT __declspec(dllexport)
#else
#define BRV_EXPORT __attribute__((visibility("default")))
#endif
#else
#define BRV_EXPORT
#endif

#ifdef __cplusplus
#define BRV_STATIC_ASSERT(condition, text) static_assert(condition, text)
#define BRV_NOEXCEPT noexcept
extern "C" {
#else
#define BRV_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#define BRV_NOEXCEPT
#endif

/* Interface names understood by NORLModuleQueryInterface. */
#define BRV_BASE_INTERFACE_NAME "NORLModuleInterface"
#define BRV_SIGGEN_INTERFACE_NAME "siggen"
#define BRV_WORKORDER_INTERFACE_NAME "workorder"

/* Identifier texts in word 1 of each table. */
#define BRV_BASE_IDENTIFIER "baseModuleID"
#define BRV_SIGGEN_IDENTIFIER "brivsigModuleID"
#define BRV_WORKORDER_IDENTIFIER "workorderModuleID"

/* Interface status codes returned by the signature-generator entries. */
enum {
    STATUS_OK = 0,            /* success */
    STATUS_COMPLETE = 1,      /* the fingerprint has all the audio it needs */
    STATUS_NOT_READY = 2,     /* not complete, or the result cannot be produced yet */
    STATUS_FEED_FAILED = 4,   /* Feed, Reset, EstimateSignalStart: unexpected failure */
    STATUS_CREATE_FAILED = 5, /* CreateGenerator: unexpected failure */
    STATUS_BAD_ARGUMENT = 7,  /* an argument is missing or out of range */
    STATUS_RESULT_FAILED = 8, /* GetResultSize, GetResult: unexpected failure */
/* winnt.h defines STATUS_NO_MEMORY as an NT status code. A Windows host that
 * includes <windows.h> before this header uses BRV_STATUS_NO_MEMORY (or
 * defines WIN32_NO_STATUS before including <windows.h>). */
#if !defined(STATUS_NO_MEMORY)
    STATUS_NO_MEMORY = 10, /* the module ran out of storage */
#endif
    BRV_STATUS_NO_MEMORY = 10 /* the same, under a name no platform header takes */
};

/* Longest configuration text CreateGenerator reads, in bytes before its NUL;
 * a longer text is ignored whole (every setting keeps its default). */
#define BRV_MAX_CONFIG_TEXT_BYTES (1024u * 1024u)
/* Longest text SetWorkOrderTexts accepts, in bytes before its NUL. */
#define BRV_MAX_WORK_ORDER_TEXT_BYTES (64u * 1024u)

/* Length of ErrorReport.message, its terminating NUL included. */
#define BRV_ERROR_MESSAGE_SIZE 256

/*
 * Filled by every signature-generator entry that receives one (null is
 * allowed). status is what the entry returned, code the module's internal
 * result behind it, message a short English sentence naming the cause of a
 * failure, or empty text on success, completion and "not ready".
 */
typedef struct ErrorReport {
    int32_t status;
    int32_t code;
    char message[BRV_ERROR_MESSAGE_SIZE];
} ErrorReport;

BRV_STATIC_ASSERT(offsetof(ErrorReport, status) == 0, "ErrorReport.status at 0");
BRV_STATIC_ASSERT(offsetof(ErrorReport, code) == 4, "ErrorReport.code at 4");
BRV_STATIC_ASSERT(offsetof(ErrorReport, message) == 8, "ErrorReport.message at 8");
BRV_STATIC_ASSERT(sizeof(ErrorReport) == 264, "ErrorReport is 264 bytes");

/* Entry types of the common header. */
typedef int32_t(BRV_CALL* HeaderHookFn)(uint32_t ignored);
typedef int32_t(BRV_CALL* HeaderQueryFn)(void);

/* Entry types of the signature-generator table. */
typedef int32_t(BRV_CALL* CreateGeneratorFn)(uint32_t channels, uint32_t sample_rate,
                                             uint32_t bits_per_sample, const char* config_text,
                                             void** generator_out, ErrorReport* report);
typedef int32_t(BRV_CALL* DestroyGeneratorFn)(void** generator, ErrorReport* report);
typedef const char*(BRV_CALL* GetTextFn)(void);
typedef int32_t(BRV_CALL* FeedFn)(void* generator, const void* data, uint32_t byte_count,
                                  ErrorReport* report);
typedef int32_t(BRV_CALL* GetResultSizeFn)(void* generator, uint32_t* size_out,
                                           ErrorReport* report);
typedef int32_t(BRV_CALL* GetResultFn)(void* generator, char* buffer, uint32_t buffer_size,
                                       ErrorReport* report);
typedef int32_t(BRV_CALL* ResetFn)(void* generator, ErrorReport* report);
typedef int32_t(BRV_CALL* EstimateSignalStartFn)(void* generator, const void* data,
                                                 uint32_t byte_count, uint32_t* offset_out,
                                                 ErrorReport* report);

/* Entry types of the work-order table; results are 0 for success, -1 for failure. */
typedef int32_t(BRV_CALL* WorkOrderQueryFn)(void);
typedef int32_t(BRV_CALL* CreateWorkOrderFn)(void** work_order_out, void* generator);
typedef int32_t(BRV_CALL* FreeWorkOrderFn)(void* work_order);
typedef int32_t(BRV_CALL* SetWorkOrderTextsFn)(void* work_order, const char* text_1,
                                               const char* text_2, const char* id,
                                               const char* text_4);
typedef int32_t(BRV_CALL* WorkOrderHookFn)(uint32_t ignored_1, uint32_t ignored_2);
typedef const char*(BRV_CALL* GetWorkOrderTextFn)(void* work_order);

/* Words 0 to 6 of every table. */
typedef struct InterfaceHeader {
    uintptr_t reserved_0;       /* word 0: always 0 */
    const char* identifier;     /* word 1: the table's identifier text */
    uintptr_t header_word_2;    /* word 2: 1 */
    uintptr_t header_word_3;    /* word 3: 128 */
    uintptr_t reserved_4;       /* word 4: always 0 */
    HeaderHookFn header_hook;   /* word 5: returns 1 */
    HeaderQueryFn header_query; /* word 6: returns 1 */
} InterfaceHeader;

typedef struct BaseInterface {
    InterfaceHeader header; /* words 0-6 */
} BaseInterface;

typedef struct SigGenInterface {
    InterfaceHeader header;                      /* words 0-6 */
    uintptr_t interface_word_7;                  /* word 7: 1 */
    uintptr_t table_size;                        /* word 8: sizeof(SigGenInterface) */
    uintptr_t interface_word_9;                  /* word 9: 1 */
    CreateGeneratorFn create_generator;          /* word 10 */
    DestroyGeneratorFn destroy_generator;        /* word 11 */
    GetTextFn get_description;                   /* word 12 */
    GetTextFn get_algorithm;                     /* word 13 */
    GetTextFn get_version;                       /* word 14 */
    FeedFn feed;                                 /* word 15 */
    GetResultSizeFn get_result_size;             /* word 16 */
    GetResultFn get_result;                      /* word 17 */
    ResetFn reset;                               /* word 18 */
    EstimateSignalStartFn estimate_signal_start; /* word 19 */
} SigGenInterface;

typedef struct WorkOrderInterface {
    InterfaceHeader header;                   /* words 0-6 */
    uintptr_t interface_word_7;               /* word 7: 2 */
    uintptr_t table_size;                     /* word 8: sizeof(WorkOrderInterface) */
    uintptr_t interface_word_9;               /* word 9: 0 */
    WorkOrderQueryFn work_order_query;        /* word 10: returns 200 */
    HeaderQueryFn header_query;               /* word 11: the entry of header word 6 */
    CreateWorkOrderFn create_work_order;      /* word 12 */
    FreeWorkOrderFn free_work_order;          /* word 13 */
    SetWorkOrderTextsFn set_work_order_texts; /* word 14 */
    WorkOrderHookFn work_order_hook;          /* word 15: returns 0 */
    WorkOrderHookFn work_order_hook_2;        /* word 16: the same entry as word 15 */
    GetWorkOrderTextFn get_work_order_id;     /* word 17 */
    GetWorkOrderTextFn get_work_order_text_1; /* word 18 */
    GetWorkOrderTextFn get_work_order_text_2; /* word 19 */
    GetWorkOrderTextFn get_work_order_text_4; /* word 20 */
} WorkOrderInterface;

#define BRV_WORD_OFFSET(index) ((size_t)(index) * sizeof(void*))

BRV_STATIC_ASSERT(sizeof(HeaderHookFn) == sizeof(void*), "entry addresses are one word");
BRV_STATIC_ASSERT(sizeof(BaseInterface) == BRV_WORD_OFFSET(7), "BaseInterface is 7 words");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, identifier) == BRV_WORD_OFFSET(1), "word 1");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, header_word_2) == BRV_WORD_OFFSET(2), "word 2");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, header_word_3) == BRV_WORD_OFFSET(3), "word 3");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, reserved_4) == BRV_WORD_OFFSET(4), "word 4");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, header_hook) == BRV_WORD_OFFSET(5), "word 5");
BRV_STATIC_ASSERT(offsetof(InterfaceHeader, header_query) == BRV_WORD_OFFSET(6), "word 6");

BRV_STATIC_ASSERT(sizeof(SigGenInterface) == BRV_WORD_OFFSET(20), "SigGenInterface is 20 words");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, interface_word_7) == BRV_WORD_OFFSET(7), "word 7");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, table_size) == BRV_WORD_OFFSET(8), "word 8");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, interface_word_9) == BRV_WORD_OFFSET(9), "word 9");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, create_generator) == BRV_WORD_OFFSET(10), "word 10");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, destroy_generator) == BRV_WORD_OFFSET(11), "word 11");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, get_description) == BRV_WORD_OFFSET(12), "word 12");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, get_algorithm) == BRV_WORD_OFFSET(13), "word 13");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, get_version) == BRV_WORD_OFFSET(14), "word 14");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, feed) == BRV_WORD_OFFSET(15), "word 15");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, get_result_size) == BRV_WORD_OFFSET(16), "word 16");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, get_result) == BRV_WORD_OFFSET(17), "word 17");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, reset) == BRV_WORD_OFFSET(18), "word 18");
BRV_STATIC_ASSERT(offsetof(SigGenInterface, estimate_signal_start) == BRV_WORD_OFFSET(19),
                  "word 19");

BRV_STATIC_ASSERT(sizeof(WorkOrderInterface) == BRV_WORD_OFFSET(21),
                  "WorkOrderInterface is 21 words");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, interface_word_7) == BRV_WORD_OFFSET(7), "word 7");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, table_size) == BRV_WORD_OFFSET(8), "word 8");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, interface_word_9) == BRV_WORD_OFFSET(9), "word 9");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, work_order_query) == BRV_WORD_OFFSET(10), "word 10");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, header_query) == BRV_WORD_OFFSET(11), "word 11");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, create_work_order) == BRV_WORD_OFFSET(12),
                  "word 12");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, free_work_order) == BRV_WORD_OFFSET(13), "word 13");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, set_work_order_texts) == BRV_WORD_OFFSET(14),
                  "word 14");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, work_order_hook) == BRV_WORD_OFFSET(15), "word 15");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, work_order_hook_2) == BRV_WORD_OFFSET(16),
                  "word 16");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, get_work_order_id) == BRV_WORD_OFFSET(17),
                  "word 17");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, get_work_order_text_1) == BRV_WORD_OFFSET(18),
                  "word 18");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, get_work_order_text_2) == BRV_WORD_OFFSET(19),
                  "word 19");
BRV_STATIC_ASSERT(offsetof(WorkOrderInterface, get_work_order_text_4) == BRV_WORD_OFFSET(20),
                  "word 20");

/*
 * The module's one export: the address of the named table, or null for a
 * name that matches none (and for null). Thread-safe; the tables never change.
 */
typedef const void*(BRV_CALL* NORLModuleQueryInterfaceFn)(const char* name);
BRV_EXPORT const void* BRV_CALL NORLModuleQueryInterface(const char* name) BRV_NOEXCEPT;

#define BRV_QUERY_FUNCTION_NAME "NORLModuleQueryInterface"

#ifdef __cplusplus
}
#endif

#endif /* BRIVELSTONE_MODULE_INTERFACE_H */
