# Builds every text layout of data/maps into build/data/maps with the map
# maker, next to a mapres marker, so a server started from the build
# directory finds the shipped maps; the committed map files stay the ones the
# server uses from the source tree.
file(GLOB QV_MAP_LAYOUTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.txt)
set(QV_BUILT_MAPS "")
foreach(layout ${QV_MAP_LAYOUTS})
  get_filename_component(map_name ${layout} NAME_WE)
  set(map_out ${CMAKE_BINARY_DIR}/data/maps/${map_name}.map)
  add_custom_command(OUTPUT ${map_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data/maps ${CMAKE_BINARY_DIR}/data/mapres
    COMMAND map_maker make ${layout} ${map_out}
    DEPENDS map_maker ${layout}
    COMMENT "Building map ${map_name}"
    VERBATIM)
  list(APPEND QV_BUILT_MAPS ${map_out})
endforeach()
add_custom_target(quorvan_maps ALL DEPENDS ${QV_BUILT_MAPS})
