# The Python package (python/globewarp/), installed where Debian keeps Python
# packages, <prefix>/lib/python3/dist-packages/globewarp/, with a small
# _install.py that tells it where the library is relative to itself.
option(GLOBEWARP_INSTALL_PYTHON "Install the Python package globewarp beside the library" ON)
set(GLOBEWARP_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python package goes, relative to the prefix")

# The package loads the shared library: a static build has none to give it.
get_target_property(globewarp_library_type globewarp TYPE)
if(GLOBEWARP_INSTALL_PYTHON AND globewarp_library_type STREQUAL "SHARED_LIBRARY")
  set(python_package_dir ${GLOBEWARP_PYTHON_INSTALL_DIR}/globewarp)
  cmake_path(ABSOLUTE_PATH python_package_dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
             OUTPUT_VARIABLE python_package_full_dir)
  if(WIN32)
    set(python_library_dir ${CMAKE_INSTALL_FULL_BINDIR})
    set(python_library_name $<TARGET_FILE_NAME:globewarp>)
  else()
    set(python_library_dir ${CMAKE_INSTALL_FULL_LIBDIR})
    set(python_library_name $<TARGET_SONAME_FILE_NAME:globewarp>)
  endif()
  file(RELATIVE_PATH python_to_library ${python_package_full_dir} ${python_library_dir})
  string(REGEX REPLACE "/$" "" python_to_library "${python_to_library}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/_install.py CONTENT
       "# Written by the install: the library, relative to this package's folder.\nLIBRARY = \"${python_to_library}/${python_library_name}\"\n")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/globewarp/ DESTINATION ${python_package_dir}
          FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/python/_install.py DESTINATION ${python_package_dir})
  # globewarp.warp needs numpy, globewarp.dask dask.distributed; the rest neither.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy, python3-distributed")
endif()
