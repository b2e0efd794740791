// SPDX-License-Identifier: Apache-2.0
#include "module/error_report.h"

void error_report_set(ErrorReport* report, int32_t status, int32_t code, const char* message) {
    if (report == nullptr) {
        return;
    }
    report->status = status;
    report->code = code;
    size_t length = 0;
    if (message != nullptr) {
        // Copy byte by byte up to the NUL: the message may be shorter than the
        // field, so a fixed-size copy could read past its end.
        while (length < BRV_ERROR_MESSAGE_SIZE - 1 && message[length] != '\0') {
            report->message[length] = message[length];
            ++length;
        }
    }
    report->message[length] = '\0';
}

void error_report_clear(ErrorReport* report) {
    error_report_set(report, 0, 0, nullptr);
}
