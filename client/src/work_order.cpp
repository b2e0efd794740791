// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/work_order.h"

#include <optional>
#include <utility>

#include "brivelstone/host/generator.h"
#include "brivelstone/host/module.h"
#include "brivelstone/host/xml_text.h"

namespace brivelstone {
namespace {

// Owns one work-order handle, made and freed through a module's function table, and turns that
// table's C-style calls into strings and exceptions. Construction checks the table and creates the
// handle, set_texts checks the texts before handing them over, and the getters copy them back out.
// An empty string goes to the module as null, and a null from it comes back as an empty string.
// The table is only pointed to, so it must stay valid as long as the object does.
const char* nonempty_or_null(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Building a std::string from a null pointer is undefined, so null is caught here for all four
// getters.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : "";
}

}  // namespace

WorkOrder::WorkOrder(const Module& module, Generator& generator) : table_(&module.workorder()) {
    // Checking every entry up front lets the other methods call through the table without null
    // tests.
    if (table_->create_work_order == nullptr || table_->free_work_order == nullptr ||
        table_->set_work_order_texts == nullptr || table_->get_work_order_id == nullptr ||
        table_->get_work_order_text_1 == nullptr || table_->get_work_order_text_2 == nullptr ||
        table_->get_work_order_text_4 == nullptr) {
        throw ModuleError(module.path() + ": the \"workorder\" interface lacks its entries");
    }
    void* handle = nullptr;
    if (table_->create_work_order(&handle, generator.handle()) != 0 || handle == nullptr) {
        throw WorkOrderError("CreateWorkOrder failed (out of storage)");
    }
    // Stored only after success; a throwing constructor never runs the destructor.
    handle_ = handle;
}

// The source is left with a null handle, so its destructor frees nothing.
WorkOrder::WorkOrder(WorkOrder&& other) noexcept
    : table_(other.table_), handle_(std::exchange(other.handle_, nullptr)) {}

WorkOrder& WorkOrder::operator=(WorkOrder&& other) noexcept {
    if (this != &other) {
        // The old handle must be freed through the table that made it, so this comes before table_
        // is replaced.
        if (handle_ != nullptr) {
            table_->free_work_order(handle_);
        }
        table_ = other.table_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

WorkOrder::~WorkOrder() {
    if (handle_ != nullptr) {
        table_->free_work_order(handle_);
    }
}

void WorkOrder::set_texts(const std::string& text_1, const std::string& text_2,
                          const std::string& id, const std::string& text_4) {
    // The module takes texts up to their first NUL; a longer string would be
    // stored cut short without a word.
    const std::pair<const char*, const std::string*> texts[] = {{"first text", &text_1},
                                                                {"second text", &text_2},
                                                                {"identifier", &id},
                                                                {"fourth text", &text_4}};
    // All checks run before the module is called, so a text rejected here leaves the stored ones
    // untouched.
    for (const auto& [name, text] : texts) {
        if (text->find('\0') != std::string::npos) {
            throw WorkOrderError(std::string("SetWorkOrderTexts: the ") + name +
                                 " holds a NUL byte, where the module would cut it");
        }
    }
    // Refused by this module too; said here in words, and for any module.
    if (const std::optional<std::string> problem = xml_text_problem(id)) {
        throw WorkOrderError("SetWorkOrderTexts: the identifier " + *problem +
                             ", so the result document could not carry it");
    }
    if (table_->set_work_order_texts(handle_, nonempty_or_null(text_1), nonempty_or_null(text_2),
                                     nonempty_or_null(id), nonempty_or_null(text_4)) != 0) {
        throw WorkOrderError(
            "SetWorkOrderTexts failed (a text longer than the module takes, an identifier XML "
            "cannot carry, or out of storage)");
    }
}

std::string WorkOrder::id() const {
    return text_or_empty(table_->get_work_order_id(handle_));
}
std::string WorkOrder::text_1() const {
    return text_or_empty(table_->get_work_order_text_1(handle_));
}
std::string WorkOrder::text_2() const {
    return text_or_empty(table_->get_work_order_text_2(handle_));
}
std::string WorkOrder::text_4() const {
    return text_or_empty(table_->get_work_order_text_4(handle_));
}

}  // namespace brivelstone
