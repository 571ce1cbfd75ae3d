# Type-checks and builds the web interface into OUT_DIR. Run by the build with -DUI_DIR and
# -DOUT_DIR; the packages come from `npm ci`, which ./scripts/setup runs when the lock file changes.
foreach(tool tsc vite)
  if(NOT EXISTS ${UI_DIR}/node_modules/.bin/${tool})
    message(FATAL_ERROR "The web interface's packages are missing: run ./scripts/setup "
                        "(or npm ci in ui/).")
  endif()
endforeach()
message(STATUS "Web interface: checking its types (tsc)")
execute_process(COMMAND ${UI_DIR}/node_modules/.bin/tsc --noEmit -p ${UI_DIR}
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The web interface does not type-check.")
endif()
message(STATUS "Web interface: bundling it (Vite)")
execute_process(COMMAND ${UI_DIR}/node_modules/.bin/vite build --logLevel info
                        --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The web interface did not build.")
endif()
