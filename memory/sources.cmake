if(TARNIC_OWN_HEAP)
  # tarnic's own heap on its platform layer
  list(APPEND TARNIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap.cpp ${CMAKE_CURRENT_LIST_DIR}/vm.cpp)
  # Chunks are read and written through overlapping record types.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/heap.cpp PROPERTIES COMPILE_OPTIONS -fno-strict-aliasing)
else()
  list(APPEND TARNIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_crt.cpp)
endif()
