# The program's icons are drawn from the window page's logo at build time, so
# the logo stays the one picture to change.
#
#   sorvik_logo_icons(<folder> <variable> <size>...)
#
# writes <folder>/<N>x<N>/com.veltrane.sorvik.png for each size and sets
# <variable> to their paths. The stripped chunks keep the files the same from
# one build to the next.
find_program(SORVIK_CONVERT convert REQUIRED)
set(SORVIK_LOGO ${CMAKE_CURRENT_LIST_DIR}/../ui/logo.png)

function(sorvik_logo_icons folder variable)
  set(icons "")
  foreach(size IN LISTS ARGN)
    set(icon ${folder}/${size}x${size}/com.veltrane.sorvik.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${size}x${size}
      COMMAND ${SORVIK_CONVERT} ${SORVIK_LOGO} -filter Lanczos -resize ${size}x${size} -strip
              -define png:exclude-chunks=date,time PNG32:${icon}
      DEPENDS ${SORVIK_LOGO}
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND icons ${icon})
  endforeach()
  set(${variable} ${icons} PARENT_SCOPE)
endfunction()
