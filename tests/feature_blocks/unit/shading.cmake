# Shading pieces in isolation: readout reordering, shift and coefficient words, managers,
# reference image reduction. Included from this folder's CMakeLists.txt.
find_package(TIFF REQUIRED)
velmora_add_test(shading_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shading_unit_test.cpp
  LIBS velmora_static TIFF::TIFF)
target_include_directories(shading_unit_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/imgfrt)
# The reference image tests through the exports write their TIFF fixtures with libtiff.
target_link_libraries(feature_blocks_test PRIVATE TIFF::TIFF)
