# Writes the built-in camera models' files into a C++ source, one text each, in the given order.
# cmake -DMODELS_DIR=<dir> -DNAMES=<name,name,...> -DOUTPUT=<file.cpp> -P EmbedModels.cmake
string(REPLACE "," ";" names "${NAMES}")
set(rows "")
foreach(name IN LISTS names)
  file(READ "${MODELS_DIR}/${name}.model" text)
  string(APPEND rows "    {\"${name}\", R\"model(${text})model\"},\n")
endforeach()
list(LENGTH names count)
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT
"// The built-in camera models' files (sim/models), embedded at build time by EmbedModels.cmake.
#include \"CameraModel.h\"

namespace atmcd_sim {

const EmbeddedModelInfo kEmbeddedModels[] = {
@rows@};
const size_t kEmbeddedModelCount = @count@;

}  // namespace atmcd_sim
")
