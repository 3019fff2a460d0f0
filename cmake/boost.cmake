# Boost is used header-only. Natively the system headers serve; the cross build sees only a link
# to the Boost headers, never the rest of /usr/include.
if(NOT TARGET kit_boost)
  add_library(kit_boost INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    target_include_directories(kit_boost SYSTEM INTERFACE ${KIT_CROSS_BOOST_INCLUDE})
  else()
    find_package(Boost 1.74 REQUIRED)
    target_link_libraries(kit_boost INTERFACE Boost::headers)
  endif()
  target_compile_definitions(kit_boost INTERFACE BOOST_ALL_NO_LIB)
endif()
