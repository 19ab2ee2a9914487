# The I/O module on its own network: the module with an SD-card image and a stand-in for the
# base board it follows. The scenario also uploads the data logger repeatedly with the service
# tool and judges the card with mtools and fsck.fat.
add_executable(dio_base_board ${CMAKE_CURRENT_LIST_DIR}/dio_base_board.cpp)
target_link_libraries(dio_base_board PRIVATE sim_port)

if(TARGET dio_module)
  set(_dio_work ${CMAKE_CURRENT_BINARY_DIR}/dio_network)
  add_test(NAME sim_dio_network
           COMMAND sh -c "rm -rf '${_dio_work}' && mkdir -p '${_dio_work}' && $<TARGET_FILE:simnet> --quiet -D BIN=${PROJECT_BINARY_DIR} -D SRC=${PROJECT_SOURCE_DIR} -D WORK='${_dio_work}' --trace '${_dio_work}/trace.log' ${CMAKE_CURRENT_LIST_DIR}/scenarios/dio_network.scn")
  add_dependencies(dio_base_board simnet)
  set_tests_properties(sim_dio_network PROPERTIES TIMEOUT 600 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
