// Interface selection: harvest the catalogue lines of the interfaces in use.
#pragma once

#include "generator/containers.h"

namespace generator {

// Selects the lines of run.v_engine that hold a name of run.v_interface_raw
// (v_engine_selected), harvests types, classes and permissions from them and
// hands pattern_matched_access_vector and v_matched_tmp_objclass over to
// pattern_not_matched_access_vector and v_tmp_objclass.
void select_interfaces(Run& run);

}  // namespace generator
