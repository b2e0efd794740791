# Fuzz targets of the subsystems (see brivelstone_add_fuzz_target).
brivelstone_add_fuzz_target(xml_parse_fuzz SOURCE xml_parse_fuzz.cpp CORPUS corpus/xml LIBS brivelstone_xml)
