// SPDX-License-Identifier: Apache-2.0
// A work order of a loaded module, as an RAII object: four texts attached to
// one generator, whose identifier the generator copies into its result
// document. Released with itself; keep it alive until the generator has built
// its result (the module reads the identifier then).
#pragma once

#include <stdexcept>
#include <string>

#include "brivelstone/module_interface.h"

namespace brivelstone {

class Generator;
class Module;

class WorkOrderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WorkOrder {
public:
    // Creates a work order and attaches it to `generator`, replacing any
    // earlier link. Throws WorkOrderError when the module refuses.
    WorkOrder(const Module& module, Generator& generator);
    WorkOrder(WorkOrder&& other) noexcept;
    WorkOrder& operator=(WorkOrder&& other) noexcept;
    WorkOrder(const WorkOrder&) = delete;
    WorkOrder& operator=(const WorkOrder&) = delete;
    ~WorkOrder();

    // Empty texts leave their field as it was (the module skips them).
    // Throws WorkOrderError, changing nothing, for a text holding a NUL byte
    // (the module would cut it there), an identifier XML cannot carry
    // (xml_text_problem; it goes into the result document as it is), and
    // texts the module refuses (longer than BRV_MAX_WORK_ORDER_TEXT_BYTES).
    void set_texts(const std::string& text_1, const std::string& text_2, const std::string& id,
                   const std::string& text_4);
    void set_id(const std::string& id) { set_texts("", "", id, ""); }

    // The stored texts; empty when unset.
    std::string id() const;
    std::string text_1() const;
    std::string text_2() const;
    std::string text_4() const;

    void* handle() const { return handle_; }

private:
    const WorkOrderInterface* table_ = nullptr;
    void* handle_ = nullptr;
};

}  // namespace brivelstone
