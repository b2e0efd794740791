# SPDX-License-Identifier: Apache-2.0
# The layering: the module's first, each subsystem and the folders it may include from
# (itself and the floors below it; "brivelstone" is the public header).
# module -> generator -> engine -> frontend, generator -> xml, all -> platform.
set(brivelstone_subsystems platform xml frontend engine generator module)
set(floors_platform platform)
set(floors_xml xml platform)
set(floors_frontend frontend platform)
set(floors_engine engine frontend platform)
set(floors_generator generator engine frontend xml platform)
set(floors_module module generator engine frontend xml platform brivelstone)

# The host side, by library: the folders its sources lie in and the libraries
# it may include from (itself and those below it; "brivelstone" is the
# module's public header). cli -> serve -> kit -> match -> client, and
# python -> kit: nothing sideways, so python never reaches into cli, and kit
# and serve never into a host above them. Headers of client, match and kit
# are named with their folder (brivelstone/host/, brivelstone/match/,
# brivelstone/kit/); those of serve, cli and python by their name alone,
# found in that library's folders.
set(brivelstone_host_libraries client match kit serve cli python)
set(host_folders_client client/src client/include/brivelstone/host client/internal/brivelstone/host)
set(host_folders_match match/src match/include/brivelstone/match)
set(host_folders_kit kit/src kit/include/brivelstone/kit)
set(host_folders_serve serve)
set(host_folders_cli cli)
set(host_folders_python python/src)
set(host_floors_client client brivelstone)
set(host_floors_match match client brivelstone)
set(host_floors_kit kit match client brivelstone)
set(host_floors_serve serve kit match client brivelstone)
set(host_floors_cli cli serve kit match client brivelstone)
set(host_floors_python python kit match client brivelstone)
# The library whose headers a brivelstone/<folder>/ include names.
set(host_prefix_host client)
set(host_prefix_match match)
set(host_prefix_kit kit)
# The libraries whose headers are named without a folder.
set(host_unprefixed_libraries serve cli python)
# The target of each library, whose include folders the build gives it.
set(host_target_client brivelstone_host)
set(host_target_match brivelstone_match)
set(host_target_kit brivelstone_kit)
set(host_target_serve brivelstone_serve)
set(host_target_cli brivelstone_cli_core)
set(host_target_python brivelstone_python)
