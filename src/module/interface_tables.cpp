// SPDX-License-Identifier: Apache-2.0
#include "module/interface_tables.h"

#include "module/siggen_entries.h"
#include "module/workorder_entries.h"

namespace {

// Defines the constant tables through which a host calls the module, along with the small entries
// that need no generator or work order. The three tables share a header that differs only in its
// identifier. Entries are bound by position, so their order must match the structs of the public
// header.
constexpr uintptr_t kHeaderWord2 = 1;
constexpr uintptr_t kHeaderWord3 = 128;
constexpr uintptr_t kSigGenWord7 = 1;
constexpr uintptr_t kSigGenWord9 = 1;
constexpr uintptr_t kWorkOrderWord7 = 2;
constexpr uintptr_t kWorkOrderWord9 = 0;

// constexpr, so the headers can be part of the constant initialisation that constinit demands of
// the tables.
constexpr InterfaceHeader make_header(const char* identifier) {
    return InterfaceHeader{0, identifier, kHeaderWord2, kHeaderWord3, 0, &HeaderHook, &HeaderQuery};
}

}  // namespace

extern "C" {

int32_t BRV_CALL HeaderHook(uint32_t) noexcept {
    return 1;
}
int32_t BRV_CALL HeaderQuery(void) noexcept {
    return 1;
}
const char* BRV_CALL GetDescription(void) noexcept {
    return kModuleDescription;
}
const char* BRV_CALL GetAlgorithm(void) noexcept {
    return kModuleAlgorithm;
}
const char* BRV_CALL GetVersion(void) noexcept {
    return kModuleVersion;
}

constinit const BaseInterface base_interface_table = {make_header(BRV_BASE_IDENTIFIER)};

// constinit makes the build fail if an initialiser ever needs code to run at load time.
constinit const SigGenInterface siggen_interface_table = {
    make_header(BRV_SIGGEN_IDENTIFIER),
    kSigGenWord7,
    sizeof(SigGenInterface),
    kSigGenWord9,
    &CreateGenerator,
    &DestroyGenerator,
    &GetDescription,
    &GetAlgorithm,
    &GetVersion,
    &Feed,
    &GetResultSize,
    &GetResult,
    &Reset,
    &EstimateSignalStart,
};

// HeaderQuery serves here a second time besides its place in the header, and WorkOrderHook fills
// two neighbouring slots.
constinit const WorkOrderInterface workorder_interface_table = {
    make_header(BRV_WORKORDER_IDENTIFIER),
    kWorkOrderWord7,
    sizeof(WorkOrderInterface),
    kWorkOrderWord9,
    &WorkOrderQuery,
    &HeaderQuery,
    &CreateWorkOrder,
    &FreeWorkOrder,
    &SetWorkOrderTexts,
    &WorkOrderHook,
    &WorkOrderHook,
    &GetWorkOrderId,
    &GetWorkOrderText1,
    &GetWorkOrderText2,
    &GetWorkOrderText4,
};

}  // extern "C"
