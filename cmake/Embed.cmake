# zarn_embed(<out-var> SYMBOL <c identifier> FILE <input> MODE raw|brotli|rgba32)
# Turns a file into a generated .cpp that defines `zarn::embedded::<SYMBOL>` as a byte span.
# brotli stores the file compressed; rgba32 decodes a 32x32 PNG into raw opaque RGBA pixels.
function(zarn_embed out_var)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE;MODE" "" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/generated/embedded/${ARG_SYMBOL}.cpp)
  # Ninja creates an output's directory by itself; Makefiles do not.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated/embedded)
  add_custom_command(
    OUTPUT ${out}
    COMMAND zarn_embed ${ARG_MODE} ${ARG_SYMBOL} ${ARG_FILE} ${out}
    DEPENDS zarn_embed ${ARG_FILE}
    COMMENT "Embedding ${ARG_FILE} (${ARG_MODE})"
    VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()
