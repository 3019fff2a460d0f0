# KIT_SANITIZER=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# KIT_SANITIZER=thread with ThreadSanitizer. Only the native target uses them.
set(KIT_SANITIZER "" CACHE STRING "address, thread or empty")
if(KIT_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KIT_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KIT_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KIT_SANITIZER must be address, thread or empty")
endif()
