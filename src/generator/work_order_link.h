// SPDX-License-Identifier: Apache-2.0
// The link between a signature generator and the work order attached to it.
//
// The work order (module/module_work_order.h) holds this record; the generator keeps
// a pointer to it. The link is kept both ways so that either side can go
// first: releasing the work order clears the generator's pointer, destroying
// the generator (or attaching another work order) clears the back-link, and
// nobody ever reads a released record.
#pragma once

struct SignatureGenerator;

struct WorkOrderLink {
    char* id;  // the identifier written as WORKORDER_ID; owned by the work order
    SignatureGenerator* generator;  // the generator this work order is attached to, or null
};

// Attaches `link` to `generator`, replacing and unlinking any work order
// attached before (which stays its owner's). Either being null does nothing.
void work_order_link_attach(WorkOrderLink* link, SignatureGenerator* generator);

// Removes the link in both directions. Null, or a link attached to nothing,
// does nothing.
void work_order_link_detach(WorkOrderLink* link);
