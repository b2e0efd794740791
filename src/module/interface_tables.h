// SPDX-License-Identifier: Apache-2.0
// The three static interface tables handed out by NORLModuleQueryInterface.
#pragma once

#include "brivelstone/module_interface.h"
#include "generator/result_document_writer.h"

extern "C" {
// Constant-initialised and read-only: complete before any caller can see them,
// so concurrent lookups never race.
extern const BaseInterface base_interface_table;
extern const SigGenInterface siggen_interface_table;
extern const WorkOrderInterface workorder_interface_table;

// Entries of the common header and the text entries of the "siggen" table.
int32_t BRV_CALL HeaderHook(uint32_t ignored) noexcept;
int32_t BRV_CALL HeaderQuery(void) noexcept;
const char* BRV_CALL GetDescription(void) noexcept;
const char* BRV_CALL GetAlgorithm(void) noexcept;
const char* BRV_CALL GetVersion(void) noexcept;
}

// The text entries' answers; the algorithm and version are those of the
// result document's ALG and default VERSION.
inline constexpr const char kModuleDescription[] = "Brivelstone C";
inline constexpr const char* kModuleAlgorithm = kDocumentAlgorithm;
inline constexpr const char* kModuleVersion = kDocumentDefaultVersion;
