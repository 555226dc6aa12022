# Makes a program's manual page with help2man (cmake -P, at build time): its --help text, each of
# its subcommands' --help text (found in the "Subcommands:" lists, nested ones too) as a section
# SUBCOMMANDS, and the hand-written sections of INCLUDE (exit status, environment, examples, see
# also). Then gzipped as Debian keeps them.
#   -DPROGRAM=path -DNAME=program -DSUMMARY=text -DVERSION=x.y.z -DINCLUDE=file.h2m
#   -DHELP2MAN=path -DOUTPUT=page.1 (OUTPUT.gz is made)

# The subcommands listed in the --help text `help`, each with `prefix` in front.
function(noxa_subcommands help prefix out)
  string(REPLACE "\n" ";" lines "${help}")
  set(in_list FALSE)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(in_list TRUE)
    elseif(in_list AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
      list(APPEND found "${prefix}${CMAKE_MATCH_1}")
    elseif(in_list AND NOT line MATCHES "^ ")
      set(in_list FALSE)
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# `text` as lines that roff shows as they stand.
function(noxa_roff_verbatim text out)
  string(REPLACE "\\" "\\e" text "${text}")
  # A line that begins with a dot or a quote would be a request: \& in front keeps it text.
  set(text "\n${text}")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  set(${out} ".nf${text}\n.fi\n" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
noxa_subcommands("${help}" "" pending)
set(sections "")
while(pending)
  list(POP_FRONT pending command)
  string(REPLACE " " ";" words "${command}")
  execute_process(COMMAND ${PROGRAM} ${words} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed")
  endif()
  noxa_subcommands("${text}" "${command} " nested)
  list(PREPEND pending ${nested})
  noxa_roff_verbatim("${text}" body)
  string(APPEND sections ".SS \"${NAME} ${command}\"\n${body}")
endwhile()

set(include ${OUTPUT}.h2m)
file(READ ${INCLUDE} hand_written)
if(sections)
  file(WRITE ${include} "[SUBCOMMANDS]\n${sections}\n${hand_written}")
else()
  file(WRITE ${include} "${hand_written}")
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
          --name=${SUMMARY} --include=${include} --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9nf ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUTPUT}")
endif()
