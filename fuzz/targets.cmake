# SPDX-License-Identifier: Apache-2.0
# Fuzz targets of the subsystems (see brivelstone_add_fuzz_target).
brivelstone_add_fuzz_target(xml_parse_fuzz SOURCE xml_parse_fuzz.cpp CORPUS corpus/xml LIBS brivelstone_xml)
brivelstone_add_fuzz_target(generator_config_fuzz SOURCE generator_config_fuzz.cpp CORPUS corpus/generator_config LIBS brivelstone_module KERNELS)
brivelstone_add_fuzz_target(raw_feed_fuzz SOURCE raw_feed_fuzz.cpp CORPUS corpus/raw_feed LIBS brivelstone_module KERNELS)
brivelstone_add_fuzz_target(generator_audio_fuzz SOURCE generator_audio_fuzz.cpp CORPUS corpus/generator_audio LIBS brivelstone_module KERNELS)
