# cmake -DCHECK=<CheckBrainLayers.cmake> -DFIXTURE=<tree> -DLAYERS=<list> -DSTAMP=<file> -P LayerCheckTest.cmake
#
# The layer check over a small tree (brain/tests/layers): it fails, names every
# include upwards however it is written (behind a comment, between the hash and
# "include", across a continued line or a block comment across lines, after a
# "/*" in a string), the include it cannot follow (through a macro) and the
# folder in no layer, and lets the includes downwards and beside through, and
# those inside comments.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DLAYERS=${LAYERS} -DSTAMP=${STAMP} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "The layer check passed a tree that includes upwards:\n${output}")
endif()
set(refused
  "brain/extra/Unlisted.h: its folder is in no layer"
  "brain/mix/Upward.h (layer mix) includes brain/Session.h, which is not below it"
  "brain/mix/Angled.h (layer mix) includes brain/agent/X.h, which is not below it"
  "brain/mix/Stepped.h (layer mix) includes \"../agent/X.h\" (brain/agent/X.h), which is not below it"
  "brain/mix/Stepped.h (layer mix) includes \"brain/mix/../agent/X.h\" (brain/agent/X.h), which is not below it"
  "brain/mix/Macro.h has an include the layer check cannot follow (#include UP)"
  "brain/mix/Commented.h (layer mix) includes brain/agent/X.h, which is not below it"
  "brain/mix/Continued.h (layer mix) includes brain/agent/X.h, which is not below it"
  "brain/mix/HashComment.h (layer mix) includes brain/agent/X.h, which is not below it"
  "brain/mix/SpanningComment.h (layer mix) includes brain/agent/X.h, which is not below it"
  "brain/mix/Quoted.h (layer mix) includes brain/agent/X.h, which is not below it")
set(passed "Downward.h" "Beside.h" "AnalysisTimeline.h" "Json.h" "brain/agent/X.h:" "brain/agent/X.h (")
foreach(line IN LISTS refused)
  string(FIND "${output}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "The layer check did not say \"${line}\":\n${output}")
  endif()
endforeach()
foreach(name IN LISTS passed)
  string(FIND "${output}" "${name}" at)
  if(at GREATER_EQUAL 0)
    message(FATAL_ERROR "The layer check refused what it should let through (${name}):\n${output}")
  endif()
endforeach()
