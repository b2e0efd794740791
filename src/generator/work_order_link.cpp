// SPDX-License-Identifier: Apache-2.0
#include "generator/work_order_link.h"

#include "generator/signature_generator.h"

// Keeps both pointers of a link in step: attaching first detaches the generator's old work order
// and the link's old generator, so no third record still points at either side.
void work_order_link_attach(WorkOrderLink* link, SignatureGenerator* generator) {
    if (link == nullptr || generator == nullptr) {
        return;
    }
    work_order_link_detach(generator->work_order);
    work_order_link_detach(link);
    generator->work_order = link;
    link->generator = generator;
}

void work_order_link_detach(WorkOrderLink* link) {
    if (link == nullptr) {
        return;
    }
    // The generator's pointer is cleared only if it still names this link.
    if (link->generator != nullptr && link->generator->work_order == link) {
        link->generator->work_order = nullptr;
    }
    link->generator = nullptr;
}
