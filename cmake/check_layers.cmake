# Fails when a source file includes a layer above its own: the tree reads
# util/platform/io, then lang, config, security, then net and osinfo, then agent.
# Run as: cmake -DSRC=<repo>/src -P check_layers.cmake
set(rank_util 0)
set(rank_platform 0)
set(rank_io 0)
set(rank_lang 1)
set(rank_config 2)
set(rank_security 3)
set(rank_net 4)
set(rank_osinfo 4)
set(rank_agent 5)
set(layers util platform io lang config security net osinfo agent)

set(violations "")
foreach(layer ${layers})
  file(GLOB_RECURSE files "${SRC}/${layer}/*.h" "${SRC}/${layer}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT DEFINED rank_${target} OR target STREQUAL layer)
        continue()
      endif()
      # Within the base layers each may use the others; above them a layer
      # reaches only into lower ranks.
      if(rank_${target} GREATER rank_${layer}
         OR (rank_${target} EQUAL rank_${layer} AND rank_${layer} GREATER 0))
        file(RELATIVE_PATH rel "${SRC}" "${f}")
        string(APPEND violations "  src/${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes pointing up the layers (util/platform/io < lang < config < security < net, osinfo < agent):\n${violations}")
endif()
message(STATUS "layer includes point downward")
