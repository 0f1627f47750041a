# Makes the four icon images the executable carries (16, 32, 48 and 256 pixels, 8-bit RGBA
# PNG) in one folder, from a folder of finished images, from an SVG, or from PNGs of other
# sizes. Rendering and scaling both go through librsvg's rsvg-convert and end in a lossless
# optipng pass, so the same source gives the same bytes on every build. rsvg-convert writes
# an image without any transparency as RGB; pngcrush then adds the alpha channel back.
set(brindlemoorIconSizes 16 32 48 256)

function(brindlemoor_icon_tools)
  find_program(BRINDLEMOOR_RSVG_CONVERT rsvg-convert)
  find_program(BRINDLEMOOR_OPTIPNG optipng)
  find_program(BRINDLEMOOR_PNGCRUSH pngcrush)
  if(NOT BRINDLEMOOR_RSVG_CONVERT OR NOT BRINDLEMOOR_OPTIPNG OR NOT BRINDLEMOOR_PNGCRUSH)
    message(FATAL_ERROR "Making icons from an SVG or from PNGs of other sizes needs rsvg-convert "
      "(Debian package librsvg2-bin), optipng and pngcrush; scripts/deps installs them.")
  endif()
endfunction()

# Renders `svg` to `out` at `size` pixels, then shrinks the file losslessly, keeping it RGBA
# with 8 bits per channel and not interlaced, the form the icon directory declares.
function(brindlemoor_render svg size out)
  execute_process(
    COMMAND ${BRINDLEMOOR_RSVG_CONVERT} --width ${size} --height ${size} --format png
      --output ${out} ${svg}
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "rsvg-convert could not render ${svg}: ${why}")
  endif()
  file(READ "${out}" head LIMIT 26 HEX)
  string(SUBSTRING "${head}" 50 2 colourType)
  if(NOT colourType STREQUAL "06")
    execute_process(
      COMMAND ${BRINDLEMOOR_PNGCRUSH} -q -c 6 -noreduce ${out} ${out}.rgba
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR "pngcrush could not add an alpha channel to ${out}: ${why}")
    endif()
    file(RENAME "${out}.rgba" "${out}")
  endif()
  execute_process(
    COMMAND ${BRINDLEMOOR_OPTIPNG} -quiet -strip all -o7 -i0 -nx ${out}
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "optipng could not process ${out}: ${why}")
  endif()
endfunction()

# Scales a square PNG of `width` pixels to `size`: an SVG that shows just the image is
# rendered at the new size, which leaves librsvg to do the filtering.
function(brindlemoor_scale png width size out)
  get_filename_component(work "${out}" DIRECTORY)
  set(work "${work}/scale-${size}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  # librsvg loads only images that lie beside the SVG or below it.
  file(COPY_FILE "${png}" "${work}/source.png")
  file(WRITE "${work}/frame.svg"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "width=\"${width}\" height=\"${width}\" viewBox=\"0 0 ${width} ${width}\">"
    "<image width=\"${width}\" height=\"${width}\" xlink:href=\"source.png\"/></svg>\n")
  brindlemoor_render("${work}/frame.svg" ${size} "${out}")
  file(REMOVE_RECURSE "${work}")
endfunction()

# The icons from `source`, which is one of:
#   folder:DIR    DIR/icon-16.png ... DIR/icon-256.png, each checked and used as it is
#   svg:FILE      FILE rendered at each size
#   pngs:LIST     for each size, the smallest of LIST ("size|file" items) that is at least
#                 that size, scaled down; the largest when none is big enough
# `variable` names the setting the source came from, for messages. The images land in `out`
# as icon-SIZE.png, and `from` in the caller's scope tells, per size, where each came from.
# They are made in a folder of their own and moved to `out` only once all four are right.
function(brindlemoor_make_icons variable source out)
  set(final "${out}")
  set(out "${CMAKE_BINARY_DIR}/icons-in-progress")
  file(REMOVE_RECURSE "${out}")
  file(MAKE_DIRECTORY "${out}")
  string(REGEX MATCH "^[a-z]+" kind "${source}")
  string(REGEX REPLACE "^[a-z]+:" "" what "${source}")
  set(origins "")
  if(kind STREQUAL "folder")
    foreach(size IN LISTS brindlemoorIconSizes)
      set(file "${what}/icon-${size}.png")
      brindlemoor_png_rule("${file}" ${size} broken)
      if(broken)
        message(FATAL_ERROR "${variable}: ${file} is not ${broken}.")
      endif()
      file(COPY_FILE "${file}" "${out}/icon-${size}.png")
      list(APPEND origins "${size}: ${file}")
    endforeach()
  elseif(kind STREQUAL "svg")
    brindlemoor_icon_tools()
    foreach(size IN LISTS brindlemoorIconSizes)
      brindlemoor_render("${what}" ${size} "${out}/icon-${size}.png")
      list(APPEND origins "${size}: rendered from ${what}")
    endforeach()
  else()
    brindlemoor_icon_tools()
    foreach(size IN LISTS brindlemoorIconSizes)
      set(best "")
      set(bestWidth 0)
      set(largest "")
      set(largestWidth 0)
      foreach(item IN LISTS what)
        string(REGEX REPLACE "\\|.*$" "" width "${item}")
        string(REGEX REPLACE "^[0-9]+\\|" "" file "${item}")
        if(width GREATER_EQUAL size AND (best STREQUAL "" OR width LESS bestWidth))
          set(best "${file}")
          set(bestWidth ${width})
        endif()
        if(width GREATER largestWidth)
          set(largest "${file}")
          set(largestWidth ${width})
        endif()
      endforeach()
      if(best STREQUAL "")
        set(best "${largest}")
        set(bestWidth ${largestWidth})
      endif()
      brindlemoor_scale("${best}" ${bestWidth} ${size} "${out}/icon-${size}.png")
      list(APPEND origins "${size}: ${best} (${bestWidth} pixels)")
    endforeach()
  endif()
  # Whatever made them, the images must be what the icon directory will declare.
  foreach(size IN LISTS brindlemoorIconSizes)
    brindlemoor_png_rule("${out}/icon-${size}.png" ${size} broken)
    if(broken)
      message(FATAL_ERROR "${variable}: the ${size}-pixel image made from ${what} is not ${broken}.")
    endif()
  endforeach()
  get_filename_component(parent "${final}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(REMOVE_RECURSE "${final}")
  file(RENAME "${out}" "${final}")
  set(from "${origins}" PARENT_SCOPE)
endfunction()
