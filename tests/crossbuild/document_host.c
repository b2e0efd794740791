/* SPDX-License-Identifier: Apache-2.0 */
/* A host in C that drives the module through its tables over a fixed set of
 * cases and writes a transcript: every status the entries returned and every
 * result document, with COMP_TIME and TOTAL_TIME masked (they are wall-clock
 * figures). The same module source must give the same transcript, byte for
 * byte, on every platform it is built for.
 *
 * The input audio is made with integer arithmetic only, so it is the same
 * everywhere whatever the C library's mathematical functions do.
 *
 * Usage: document_host MODULE TRANSCRIPT
 * Exit status: 0 done, 1 failure (the cause on standard error; a module
 * without signature-generator entries is one), 2 wrong usage. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Before windows.h, whose winnt.h defines a STATUS_NO_MEMORY macro of its own. */
#include "brivelstone/module_interface.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "document_text.h"
#include "synthetic_recording.h"

/* ---- transcript ---- */

static FILE* transcript;
/* Set by fail and not cleared again. A failure in one case thus lets the remaining cases run and
   still makes the exit status 1. */
static int failed;

/* clang checks the callers' formats only when told these are printf-like. */
#if defined(__clang__)
#define PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define PRINTF_LIKE
#endif

/* Declared separately because the attribute may not follow the parameter list of a function
   definition. The numbers say that parameter 1 is the format and that its arguments start at
   parameter 2. */
static void note(const char* format, ...) PRINTF_LIKE;
static void fail(const char* format, ...) PRINTF_LIKE;

/* Needs the open transcript. load_module runs before main opens it and therefore reports through
   fail alone. */
static void note(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(transcript, format, arguments);
    va_end(arguments);
}

/* Writes to standard error only, so it works before the transcript is opened and after it is
   closed, and the message does not become part of the compared output. */
static void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("document_host: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    failed = 1;
}

/* ---- module ---- */

static const SigGenInterface* siggen;
static const WorkOrderInterface* workorder;

/* Returns 1 with `siggen` and `workorder` set, or 0 after reporting the cause. The library is not
   unloaded on success, because the tables and the functions they point to are used until the
   program ends. */
static int load_module(const char* path) {
    NORLModuleQueryInterfaceFn query;
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) {
        fail("cannot load %s (error %lu)", path, (unsigned long)GetLastError());
        return 0;
    }
    FARPROC symbol = GetProcAddress(library, BRV_QUERY_FUNCTION_NAME);
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fail("cannot load %s: %s", path, dlerror());
        return 0;
    }
    void* symbol = dlsym(library, BRV_QUERY_FUNCTION_NAME);
#endif
    BRV_STATIC_ASSERT(sizeof query == sizeof symbol, "code and data addresses have one size");
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bytes of
       the address are copied. A missing symbol arrives as a null `query`, which is tested next. */
    memcpy(&query, &symbol, sizeof query);
    if (query == NULL) {
        fail("%s does not export %s", path, BRV_QUERY_FUNCTION_NAME);
        return 0;
    }
    siggen = (const SigGenInterface*)query(BRV_SIGGEN_INTERFACE_NAME);
    workorder = (const WorkOrderInterface*)query(BRV_WORKORDER_INTERFACE_NAME);
    /* table_size is read only once the pointer is known not to be null. A size other than that of
       the header's struct means a different table layout, so no further entry of such a table is
       used. */
    if (siggen == NULL || siggen->table_size != sizeof(SigGenInterface) || workorder == NULL ||
        workorder->table_size != sizeof(WorkOrderInterface)) {
        fail("%s does not hand out the siggen and workorder tables", path);
        return 0;
    }
    return 1;
}

/* load_module accepts a table whose entries are null, so this has to be asked before the first
   case; main gives up when one of them is missing. */
static int has_generator_entries(void) {
    return siggen->create_generator != NULL && siggen->destroy_generator != NULL &&
           siggen->feed != NULL && siggen->get_result_size != NULL && siggen->get_result != NULL &&
           siggen->reset != NULL && siggen->estimate_signal_start != NULL;
}

/* Unlike missing generator entries, missing work order entries do not end the run: run_pcm_case
   leaves out the work order and goes on. */
static int has_work_order_entries(void) {
    return workorder->create_work_order != NULL && workorder->free_work_order != NULL &&
           workorder->set_work_order_texts != NULL;
}

/* Writes the returned status beside the one in the report, so a disagreement between the two shows
   in the transcript. */
static void note_report(const char* entry, int32_t status, const ErrorReport* report) {
    note("%s: status %d, report %d/%d \"%s\"\n", entry, (int)status, (int)report->status,
         (int)report->code, report->message);
}

/* Fetches, masks and writes the document; returns it (caller frees) or null. */
static char* fetch_document(void* generator) {
    /* Zeroed so that note_report prints defined values even if an entry leaves the report
       untouched. */
    ErrorReport report = {0, 0, {0}};
    uint32_t size = 0;
    int32_t status = siggen->get_result_size(generator, &size, &report);
    note_report("GetResultSize", status, &report);
    if (status != STATUS_OK) {
        return NULL;
    }
    char* document = (char*)malloc(size);
    if (document == NULL) {
        fail("no memory for a document of %u bytes", (unsigned)size);
        return NULL;
    }
    status = siggen->get_result(generator, document, size, &report);
    note_report("GetResult", status, &report);
    if (status != STATUS_OK) {
        free(document);
        return NULL;
    }
    /* The announced size counts the zero: a text of 5 characters has size 6 and its zero at index
       5. A size of 0 is ruled out first because size - 1 would wrap. The test of the last byte
       then keeps strlen within the block, and strlen in turn rules out an earlier zero. */
    if (size == 0 || document[size - 1] != '\0' || strlen(document) != size - 1) {
        fail("GetResult did not give a text of the announced %u bytes", (unsigned)size);
        free(document);
        return NULL;
    }
    /* Wall-clock figures, different in every run. */
    static const char* const kClockElements[] = {"COMP_TIME", "TOTAL_TIME"};
    for (size_t i = 0; i < sizeof kClockElements / sizeof kClockElements[0]; ++i) {
        /* An element that cannot be masked makes the run fail, but the document is still written
           and returned. */
        if (!document_mask_element(document, kClockElements[i])) {
            fail("the document has no %s element", kClockElements[i]);
        }
    }
    /* The size with the timing figures masked: theirs vary from run to run. */
    note("size %u masked\n", (unsigned)(strlen(document) + 1));
    note("%s\n", document);
    return document;
}

/* `bits` must be a multiple of 8, as run_pcm_case works with whole bytes per sample. A null
   `config` is passed on to the module as it is; a null `work_order_id` means that no work order is
   made. */
typedef struct PcmCase {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    uint32_t bits;
    const char* config;
    uint32_t block_frames; /* frames per Feed */
    const char* work_order_id;
} PcmCase;

/* Feeds synthetic audio until the module says it is complete (or 40 s). */
static char* run_pcm_case(const PcmCase* c) {
    ErrorReport report = {0, 0, {0}};
    void* generator = NULL;
    note("== %s: %u channels, %u Hz, %u bits, blocks of %u frames\n", c->name,
         (unsigned)c->channels, (unsigned)c->rate, (unsigned)c->bits, (unsigned)c->block_frames);
    /* Bytes of one sample for every channel: 2 channels of 16 bits give 4, so a block of 3001
       frames takes 12004 bytes. */
    const uint32_t frame_bytes = c->channels * (c->bits / 8);
    uint8_t* block = (uint8_t*)malloc((size_t)c->block_frames * frame_bytes);
    if (block == NULL) {
        fail("no memory for a block");
        return NULL;
    }
    int32_t status =
        siggen->create_generator(c->channels, c->rate, c->bits, c->config, &generator, &report);
    note_report("CreateGenerator", status, &report);
    /* A null generator ends the case even when the status is STATUS_OK, since every later call
       needs it. */
    if (status != STATUS_OK || generator == NULL) {
        free(block);
        return NULL;
    }
    void* order = NULL;
    if (c->work_order_id != NULL && has_work_order_entries()) {
        const int32_t created = workorder->create_work_order(&order, generator);
        /* The pointer, not the returned status, decides whether the texts are set. A -1 in the
           transcript means that the call was not made. */
        const int32_t set = order != NULL ? workorder->set_work_order_texts(
                                                order, "one", "two", c->work_order_id, "four")
                                          : -1;
        note("CreateWorkOrder %d, SetWorkOrderTexts %d\n", (int)created, (int)set);
    }

    Synth synth;
    synth_init(&synth, c->rate, c->channels);
    /* 40 seconds of audio, for example 1764000 frames at 44100 Hz. The limit is tested between
       blocks, so the last block may run past it. */
    const uint64_t limit = (uint64_t)c->rate * 40;
    uint32_t blocks = 0;
    int32_t last = STATUS_OK;
    /* Any status other than STATUS_OK stops the feeding, an error as well as completion. The last
       one is written below, so the transcript tells them apart. */
    while (last == STATUS_OK && synth.frame < limit) {
        synth_render(&synth, c->bits, c->block_frames, block);
        last = siggen->feed(generator, block, c->block_frames * frame_bytes, &report);
        ++blocks;
    }
    note("Feed: %u blocks, %u frames, ", (unsigned)blocks, (unsigned)synth.frame);
    note_report("last", last, &report);
    free(block);
    /* Feeds no data and records the status the module gives once the loop has ended. */
    status = siggen->feed(generator, NULL, 0, &report);
    note_report("Feed(completion query)", status, &report);

    /* Must come before the generator is destroyed, because the result is read from it. A null
       document does not skip the cleanup below. */
    char* document = fetch_document(generator);

    status = siggen->destroy_generator(&generator, &report);
    note_report("DestroyGenerator", status, &report);
    /* The order was created for this generator and is released after it. Its status goes into the
       transcript, so moving this call changes the expected output. */
    if (order != NULL) {
        note("FreeWorkOrder %d\n", (int)workorder->free_work_order(order));
    }
    return document;
}

/* Feeds a Raw block back as input. */
static void run_raw_input_case(const char* name, const char* config, const uint8_t* raw,
                               uint32_t raw_size) {
    ErrorReport report = {0, 0, {0}};
    void* generator = NULL;
    note("== %s: %u Raw bytes\n", name, (unsigned)raw_size);
    /* The usual PCM figures are passed here too; it is INPUT_FORMAT in the config that declares
       the bytes to be Raw. */
    int32_t status = siggen->create_generator(1, 11025, 16, config, &generator, &report);
    note_report("CreateGenerator", status, &report);
    if (status != STATUS_OK || generator == NULL) {
        return;
    }
    status = siggen->feed(generator, raw, raw_size, &report);
    note_report("Feed", status, &report);
    /* Only what fetch_document wrote to the transcript is wanted here. free accepts the null of a
       failed fetch. */
    free(fetch_document(generator));
    status = siggen->destroy_generator(&generator, &report);
    note_report("DestroyGenerator", status, &report);
}

/* Where the module puts the start of the signal in the first second. */
static void run_estimate_case(void) {
    const uint32_t rate = 22050;
    const uint32_t frames = rate;
    ErrorReport report = {0, 0, {0}};
    void* generator = NULL;
    note("== estimate: mono, %u Hz, 16 bits, %u frames\n", (unsigned)rate, (unsigned)frames);
    int32_t status = siggen->create_generator(1, rate, 16, NULL, &generator, &report);
    note_report("CreateGenerator", status, &report);
    if (status != STATUS_OK || generator == NULL) {
        return;
    }
    /* One second of 16-bit mono: 22050 frames of 2 bytes make 44100 bytes. */
    uint8_t* block = (uint8_t*)malloc((size_t)frames * 2);
    if (block != NULL) {
        Synth synth;
        synth_init(&synth, rate, 1);
        synth_render(&synth, 16, frames, block);
        /* Starts at 0 because it is written to the transcript whatever status the call returns. */
        uint32_t offset = 0;
        status = siggen->estimate_signal_start(generator, block, frames * 2, &offset, &report);
        note_report("EstimateSignalStart", status, &report);
        note("offset %u\n", (unsigned)offset);
        status = siggen->reset(generator, &report);
        note_report("Reset", status, &report);
        free(block);
    }
    status = siggen->destroy_generator(&generator, &report);
    note_report("DestroyGenerator", status, &report);
}

/* Every case, in the transcript's order. */
static void run_cases(void) {
    /* The only case with a work order, so the work order lines of the transcript come from here. */
    static const PcmCase kTraditional = {"traditional",    2, 44100, 16, NULL, 3001,
                                         "crossbuild-0042"};
    static const PcmCase kReshaped = {"reshaped",
                                      3,
                                      8000,
                                      16,
                                      "<config><BV_CONFIG>"
                                      "<SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE>"
                                      "<SAMPLE_RATE>8000</SAMPLE_RATE>"
                                      "<LOG2_FRAME_SAMPLES>13</LOG2_FRAME_SAMPLES>"
                                      "<FRAME_SAMPLE_OFFSET>3000</FRAME_SAMPLE_OFFSET>"
                                      "<FRAME_COUNT>5</FRAME_COUNT>"
                                      "<FRAME_OFFSET>1</FRAME_OFFSET>"
                                      "<HIST_EQ_BIN_COUNT>64</HIST_EQ_BIN_COUNT>"
                                      "<TRAD_SCALING_FACTOR>10000</TRAD_SCALING_FACTOR>"
                                      "<FP_VERSION>cross-1</FP_VERSION>"
                                      "</BV_CONFIG></config>",
                                      1024,
                                      NULL};
    /* 48000 Hz needs a designed low-pass filter (no fixed table serves it). */
    static const char kRawOutputConfig[] =
        "<config><BV_CONFIG>"
        "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>"
        "<FRAME_COUNT>6</FRAME_COUNT>"
        "<FREQ_BAND_LIST>0 150 150 400 400 900 900 2000 2000 3500</FREQ_BAND_LIST>"
        "</BV_CONFIG></config>";
    /* The Raw block in this case's document becomes the input of the "raw-input" case below. */
    static const PcmCase kRawOutput = {"raw-output", 1, 48000, 16, kRawOutputConfig, 4099, NULL};
    /* FRAME_COUNT and FREQ_BAND_LIST repeat the values of kRawOutputConfig, because this config
       reads the block produced under that one. Change them together. */
    static const char kRawInputConfig[] =
        "<config><BV_CONFIG>"
        "<INPUT_FORMAT>Raw</INPUT_FORMAT>"
        "<FRAME_COUNT>6</FRAME_COUNT>"
        "<FREQ_BAND_LIST>0 150 150 400 400 900 900 2000 2000 3500</FREQ_BAND_LIST>"
        "</BV_CONFIG></config>";
    /* 8-bit samples are small on the 16-bit scale of the silence thresholds:
     * without skipping, the whole recording is analysed. */
    static const PcmCase kEightBit = {
        "eight-bit",
        1,
        22050,
        8,
        "<config><BV_CONFIG><SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE>"
        "<FRAME_COUNT>4</FRAME_COUNT></BV_CONFIG></config>",
        777,
        NULL};

    /* A case that failed returns null, which free accepts, so the next case runs regardless. */
    free(run_pcm_case(&kTraditional));
    free(run_pcm_case(&kReshaped));
    char* raw_document = run_pcm_case(&kRawOutput);
    if (raw_document != NULL) {
        uint32_t raw_size = 0;
        /* The decoded bytes have storage of their own, released separately from the document. */
        uint8_t* raw = document_data_bytes(raw_document, &raw_size);
        if (raw != NULL) {
            run_raw_input_case("raw-input", kRawInputConfig, raw, raw_size);
            free(raw);
        } else {
            /* Goes to the transcript and not through fail: the exit status stays the same, and the
               missing block shows as a difference between transcripts. */
            note("no Raw block in the document\n");
        }
        free(raw_document);
    }
    free(run_pcm_case(&kEightBit));
    run_estimate_case();
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE TRANSCRIPT\n", argv[0]);
        return 2;
    }
    if (!load_module(argv[1])) {
        return 1;
    }
    /* Checked before the transcript is opened, so an unsuitable module leaves an existing
       transcript file untouched. */
    if (!has_generator_entries()) {
        fprintf(stderr, "document_host: %s has no signature-generator entries\n", argv[1]);
        return 1;
    }
    /* Binary mode: the transcript must not gain carriage returns on Windows. */
    transcript = fopen(argv[2], "wb");
    if (transcript == NULL) {
        fprintf(stderr, "document_host: cannot write %s\n", argv[2]);
        return 1;
    }
    note("module: %s / %s %s\n", siggen->get_description(), siggen->get_algorithm(),
         siggen->get_version());

    run_cases();

    /* fclose writes out what is still buffered, so a full disk may show only here. A failure still
       counts, because `failed` is read afterwards. */
    if (fclose(transcript) != 0) {
        fail("cannot write %s", argv[2]);
    }
    return failed ? 1 : 0;
}
