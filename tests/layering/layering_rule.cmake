# SPDX-License-Identifier: Apache-2.0
# The module's layering: each subsystem and the folders it may include from
# (itself and the floors below it; "brivelstone" is the public header).
# module -> generator -> engine -> frontend, generator -> xml, all -> platform.
set(brivelstone_subsystems platform xml frontend engine generator module)
set(floors_platform platform)
set(floors_xml xml platform)
set(floors_frontend frontend platform)
set(floors_engine engine frontend platform)
set(floors_generator generator engine frontend xml platform)
set(floors_module module generator engine frontend xml platform brivelstone)
