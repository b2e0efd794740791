// SPDX-License-Identifier: Apache-2.0
// POST /v1/identify and POST /v1/compare: audio in the body, the answer in
// the shape of the program's `identify` and `compare` with --format json.
#include <optional>
#include <stdexcept>

#include "audio_body.h"
#include "http_answers.h"
#include "private_temp_file.h"
#include "request_parameters.h"
#include "routes.h"

namespace brivelstone::serve {

namespace {

// The compare form's two files, by their field names.
constexpr const char* kReferenceField = "reference";
constexpr const char* kQueryField = "query";
// The type of a body that is the module's Raw block, as `fingerprint
// --raw-block --set FRAME_COUNT=0` gives it (Base64-decoded).
constexpr const char* kRawBlockType = "application/x-brivelstone-raw";

// The defaults stand for a parameter the request leaves out: one match, from the beginning, no
// profile. An empty duration means no cut; it can't be confused with a given value, since
// parse_seconds refuses 0 for duration.
struct QueryParameters {
    unsigned top = 1;
    double start_seconds = 0;
    std::optional<double> duration_seconds;
    bool profile = false;
};

// `top` and `profile` only where they mean something; an unknown name is refused rather
// than ignored, so a misspelt parameter is noticed.
QueryParameters query_parameters(const httplib::Request& request, bool for_identify) {
    QueryParameters query;
    // A repeated name is parsed each time: every occurrence must be valid, and the last one
    // visited stands. The first bad value or unknown name ends the loop by throwing, which the
    // callers answer with BadRequest.
    for (const auto& [name, value] : request.params) {
        if (name == "top" && for_identify)
            query.top = parse_top(value);
        else if (name == "start")
            query.start_seconds = parse_seconds(name, value, true);
        else if (name == "duration")
            query.duration_seconds = parse_seconds(name, value, false);
        else if (name == "profile" && for_identify)
            query.profile = parse_switch(name, value);
        else
            throw std::invalid_argument("unknown parameter: " + loggable(name));
    }
    return query;
}

// The name a compare answer gives a file: the client's file name, else the
// field's.
std::string shown_name(const AudioPart& part) {
    return part.filename.empty() ? part.name : part.filename;
}

}  // namespace

// Everything the client can get wrong in the parameters or the number of files is settled before a
// temporary file is written. After that a Raw block goes to the backend from memory, and other
// audio goes through a file.
void answer_identify(const RouteContext& context, const httplib::Request& request,
                     httplib::Response& response) {
    // Before the parameters: the library has put the form's fields among them.
    if (is_form(request)) {
        // Without this early return the form's fields would reach query_parameters and be refused
        // there as unknown parameters, with 400 rather than 415.
        send_failure(response, FailureKind::UnsupportedAudio, kFormRefusal);
        return;
    }
    IdentifyRequest identify;
    // Declared outside the try block because the body is still needed after it, for the Raw block
    // or the temporary file.
    std::vector<AudioPart> parts;
    try {
        const QueryParameters query = query_parameters(request, true);
        identify.top = query.top;
        identify.start_seconds = query.start_seconds;
        identify.duration_seconds = query.duration_seconds;
        identify.profile = query.profile;
        parts = audio_parts(request);
        // This also refuses an empty list, so the calls of parts.front() below always have an
        // element.
        if (parts.size() != 1)
            throw std::invalid_argument("a multipart form holds exactly one audio file");
    } catch (const std::invalid_argument& error) {
        send_failure(response, FailureKind::BadRequest, error.what());
        return;
    }
    identify.max_audio_seconds = context.options.max_audio_seconds;
    // rfind with position 0 can match only at the start, so this is a prefix test: a type followed
    // by "; charset=..." still counts as a Raw block.
    if (!request.is_multipart_form_data() &&
        request.get_header_value("Content-Type").rfind(kRawBlockType, 0) == 0) {
        // Presence is tested, not the value: start=0 is refused too, and start_seconds alone could
        // not tell it from the default 0.
        if (request.has_param("start") || request.has_param("duration")) {
            send_failure(response, FailureKind::BadRequest,
                         "a Raw block is matched as it is: start and duration cut audio only");
            return;
        }
        // A non-null raw_block marks this kind of query; audio_path stays empty and no temporary
        // file is made.
        identify.raw_block = parts.front().bytes;
        send_outcome(response, context.backend.identify(identify));
        return;
    }
    try {
        // The object has to be named and live in this block: its destructor removes the file,
        // which must not happen before identify has returned. A failure to create or write it
        // lands in the catch below as Internal.
        const PrivateTempFile audio(*parts.front().bytes);
        identify.audio_path = audio.path();
        send_outcome(response, context.backend.identify(identify));
    } catch (const std::runtime_error& error) {
        send_failure(response, FailureKind::Internal, error.what());
    }
}

void answer_compare(const RouteContext& context, const httplib::Request& request,
                    httplib::Response& response) {
    if (!request.is_multipart_form_data()) {
        send_failure(response, FailureKind::UnsupportedAudio,
                     "send the two files as a multipart form with the fields reference and "
                     "query (curl -F reference=@a.wav -F query=@b.wav)");
        return;
    }
    CompareRequest compare;
    // Both point at elements of parts, so parts must not be changed once the loop below has set
    // them.
    const AudioPart* reference = nullptr;
    const AudioPart* query = nullptr;
    std::vector<AudioPart> parts;
    try {
        // With false, top and profile are refused as unknown parameters.
        const QueryParameters cut = query_parameters(request, false);
        compare.start_seconds = cut.start_seconds;
        compare.duration_seconds = cut.duration_seconds;
        parts = audio_parts(request);
        for (const AudioPart& part : parts) {
            // slot is the address of the pointer this part should fill, so the two files may come
            // in either order. For a form with query, reference, query, the third part finds its
            // slot already set and is refused as a duplicate.
            const AudioPart** slot = part.name == kReferenceField ? &reference
                                     : part.name == kQueryField   ? &query
                                                                  : nullptr;
            if (slot == nullptr)
                throw std::invalid_argument("unknown form field: " + loggable(part.name) +
                                            " (the fields are reference and query)");
            if (*slot != nullptr)
                throw std::invalid_argument("the form holds " + part.name + " twice");
            *slot = &part;
        }
        // Unknown and repeated fields have already thrown, so passing this test means the form
        // held exactly two files.
        if (reference == nullptr || query == nullptr)
            throw std::invalid_argument("the form holds two files: reference and query");
    } catch (const std::invalid_argument& error) {
        send_failure(response, FailureKind::BadRequest, error.what());
        return;
    }
    try {
        // If the second file cannot be written, unwinding destroys the first object and so removes
        // its file. Both files last until compare has returned.
        const PrivateTempFile reference_audio(*reference->bytes);
        const PrivateTempFile query_audio(*query->bytes);
        compare.reference_path = reference_audio.path();
        compare.reference_name = shown_name(*reference);
        compare.query_path = query_audio.path();
        compare.query_name = shown_name(*query);
        compare.max_audio_seconds = context.options.max_audio_seconds;
        send_outcome(response, context.backend.compare(compare));
    } catch (const std::runtime_error& error) {
        send_failure(response, FailureKind::Internal, error.what());
    }
}

}  // namespace brivelstone::serve
