/* SPDX-License-Identifier: Apache-2.0 */
/* A Windows host in C: loads the module with LoadLibraryA, takes its
 * "siggen" table through GetProcAddress, fingerprints a 16-bit PCM WAV file
 * and writes the module's result document to standard output.
 *
 * Usage: wav_fingerprint MODULE.dll FILE.wav   (FILE "-": standard input)
 * Exit status: 0 a document was written, 1 failure (the cause on standard
 * error), 2 usage error.
 *
 * Build: x86_64-w64-mingw32-gcc -I include wav_fingerprint.c -o wav_fingerprint.exe
 *        or, with MSVC, cl /std:c11 /I include wav_fingerprint.c */
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "brivelstone/module_interface.h"

/* Sample frames per Feed call; the brivelstone program feeds the same, so
 * both give the same document (the block size can move the detected start). */
#define BLOCK_FRAMES 4096
/* Enough for any layout a WAV file names; more is refused before allocating. */
#define MAX_CHANNELS 64

typedef struct WavFormat {
    unsigned channels;
    unsigned long sample_rate;
    unsigned long data_bytes; /* as the header says; a stream may end sooner */
} WavFormat;

static unsigned read_le16(const unsigned char* p) {
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}

static unsigned long read_le32(const unsigned char* p) {
    return (unsigned long)read_le16(p) | (unsigned long)read_le16(p + 2) << 16;
}

/* Reads and drops `count` bytes: standard input cannot seek. */
static int skip_bytes(FILE* in, unsigned long count) {
    unsigned char scratch[4096];
    while (count > 0) {
        size_t want = count < sizeof scratch ? (size_t)count : sizeof scratch;
        if (fread(scratch, 1, want, in) != want)
            return 0;
        count -= (unsigned long)want;
    }
    return 1;
}

/* Reads the header up to the first sample, checking that the file holds
 * 16-bit integer PCM. Returns an error text, or NULL on success. */
static const char* read_wav_header(FILE* in, WavFormat* format) {
    unsigned char riff[12], chunk[8], fmt[40];
    int have_format = 0;
    if (fread(riff, 1, 12, in) != 12 || memcmp(riff, "RIFF", 4) != 0 ||
        memcmp(riff + 8, "WAVE", 4) != 0)
        return "not a WAV file";
    for (;;) {
        unsigned long size;
        if (fread(chunk, 1, 8, in) != 8)
            return "no sample data in the file";
        size = read_le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            size_t kept = size < sizeof fmt ? (size_t)size : sizeof fmt;
            unsigned tag;
            if (size < 16 || fread(fmt, 1, kept, in) != kept ||
                !skip_bytes(in, size - kept + size % 2))
                return "damaged format chunk";
            tag = read_le16(fmt);
            if (tag == 0xFFFE && kept >= 26) /* WAVE_FORMAT_EXTENSIBLE: the sub-format's tag */
                tag = read_le16(fmt + 24);
            if (tag != 1 || read_le16(fmt + 14) != 16)
                return "only 16-bit integer PCM is read by this example";
            format->channels = read_le16(fmt + 2);
            format->sample_rate = read_le32(fmt + 4);
            if (format->channels == 0 || format->channels > MAX_CHANNELS)
                return "unsupported channel count";
            have_format = 1;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_format)
                return "sample data before the format chunk";
            /* A writer that streams the file may not know the size: 0 or all ones. */
            format->data_bytes = size == 0 ? ULONG_MAX : size;
            return NULL;
        } else if (!skip_bytes(in, size) || !skip_bytes(in, size % 2)) { /* padded to even sizes */
            return "damaged file";
        }
    }
}

static const SigGenInterface* load_siggen(const char* path) {
    NORLModuleQueryInterfaceFn query;
    HMODULE library = LoadLibraryA(path);
    FARPROC symbol = library ? GetProcAddress(library, BRV_QUERY_FUNCTION_NAME) : NULL;
    if (symbol == NULL) {
        fprintf(stderr, "wav_fingerprint: cannot load %s (error %lu)\n", path,
                (unsigned long)GetLastError());
        return NULL;
    }
    /* The symbol's address to a function pointer, portably. */
    memcpy(&query, &symbol, sizeof query);
    return (const SigGenInterface*)query(BRV_SIGGEN_INTERFACE_NAME);
}

/* Feeds the samples until the module has enough, then writes its document.
 * Returns the exit status. */
static int fingerprint(const SigGenInterface* siggen, FILE* in, const WavFormat* format) {
    const size_t frame_bytes = (size_t)format->channels * 2;
    unsigned char* block = (unsigned char*)malloc(BLOCK_FRAMES * frame_bytes);
    unsigned long left = format->data_bytes;
    void* generator = NULL;
    char* document = NULL;
    uint32_t size = 0;
    int32_t status = STATUS_OK;
    int exit_status = 1;
    ErrorReport report;
    memset(&report, 0, sizeof report);
    if (block == NULL) {
        fputs("wav_fingerprint: out of memory\n", stderr);
        return 1;
    }
    if (siggen->create_generator(format->channels, (uint32_t)format->sample_rate, 16, NULL,
                                 &generator, &report) != STATUS_OK)
        goto done;
    while (status == STATUS_OK && left >= frame_bytes) {
        size_t want = BLOCK_FRAMES * frame_bytes;
        size_t got;
        if (want > left)
            want = left - left % frame_bytes;
        got = fread(block, 1, want, in);
        got -= got % frame_bytes;
        if (got == 0)
            break; /* the end of the file is a normal end */
        status = siggen->feed(generator, block, (uint32_t)got, &report);
        left -= (unsigned long)got;
    }
    if (status != STATUS_OK && status != STATUS_COMPLETE)
        goto done;
    if (siggen->get_result_size(generator, &size, &report) != STATUS_OK)
        goto done;
    document = (char*)malloc(size);
    if (document == NULL) {
        fputs("wav_fingerprint: out of memory\n", stderr);
        report.status = STATUS_OK;
    } else if (siggen->get_result(generator, document, size, &report) == STATUS_OK) {
        /* The document without its terminating NUL, byte for byte. */
        size_t length = strlen(document);
        if (fwrite(document, 1, length, stdout) == length && fflush(stdout) == 0)
            exit_status = 0;
        else
            fputs("wav_fingerprint: cannot write the document\n", stderr);
    }
done:
    if (exit_status != 0 && report.status != STATUS_OK) {
        fprintf(stderr, "wav_fingerprint: no fingerprint: status %d, code %d %s\n",
                (int)report.status, (int)report.code,
                report.status == STATUS_NOT_READY ? "(the file is too short)" : report.message);
    }
    if (generator != NULL)
        siggen->destroy_generator(&generator, &report);
    free(document);
    free(block);
    return exit_status;
}

int main(int argc, char** argv) {
    const SigGenInterface* siggen;
    WavFormat format;
    const char* error;
    FILE* in;
    int exit_status;
    if (argc != 3) {
        fputs("usage: wav_fingerprint MODULE.dll FILE.wav   (FILE - reads standard input)\n",
              stderr);
        return 2;
    }
    /* Samples and documents are bytes: no text-mode translation of line ends
     * or of the byte 0x1A, which text mode takes for the end of the input. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (strcmp(argv[2], "-") == 0) {
        _setmode(_fileno(stdin), _O_BINARY);
        in = stdin;
    } else {
        in = fopen(argv[2], "rb");
        if (in == NULL) {
            fprintf(stderr, "wav_fingerprint: cannot open %s\n", argv[2]);
            return 1;
        }
    }
    siggen = load_siggen(argv[1]);
    error = siggen ? read_wav_header(in, &format) : NULL;
    if (siggen == NULL) {
        exit_status = 1;
    } else if (error != NULL) {
        fprintf(stderr, "wav_fingerprint: %s: %s\n", argv[2], error);
        exit_status = 1;
    } else {
        exit_status = fingerprint(siggen, in, &format);
    }
    if (in != stdin)
        fclose(in);
    return exit_status;
}
