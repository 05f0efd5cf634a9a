# One switch for the whole tree: every target, JUCE included, is built with the
# sanitizer so its reports are about our code and not about uninstrumented calls.
# Each sanitizer gets a build folder of its own (scripts/test). Sanitizer builds
# compile at -O1 with line tables only (-g1): reports keep their file, line and
# function, and the build is about a quarter quicker than at -O2 -g.
set(VESK_SANITIZER_COMPILE_OPTIONS "")
if(VESK_SANITIZE STREQUAL "thread")
  set(VESK_SANITIZER_COMPILE_OPTIONS -fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
elseif(VESK_SANITIZE STREQUAL "address")
  set(VESK_SANITIZER_COMPILE_OPTIONS -fsanitize=address,undefined -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT VESK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VESK_SANITIZE must be empty, thread or address")
endif()
add_compile_options(${VESK_SANITIZER_COMPILE_OPTIONS})

# vesk_uninstrumented(<target>): compile <target> exactly as the plain build
# does. Only for code that runs none of our threads; the sanitizer runtime is
# still linked into every program.
function(vesk_uninstrumented target)
  if(VESK_SANITIZER_COMPILE_OPTIONS)
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${VESK_SANITIZER_COMPILE_OPTIONS})
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
  endif()
endfunction()
