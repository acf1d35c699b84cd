option(PEDALYX_WERROR "Treat warnings in the project's own code as errors" OFF)

function(pedalyx_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(PEDALYX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# pedalyx_add_library(name FOLDERS f... [EXCLUDE file...] LINKS lib...)
# Every .cpp in the folders belongs to the library; a folder without sources yet gives an interface
# library, so later work only adds files.
function(pedalyx_add_library name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;EXCLUDE;LINKS" ${ARGN})
    set(sources)
    foreach(folder IN LISTS ARG_FOLDERS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()

    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_LINKS})
        pedalyx_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    endif()
endfunction()

# Puts the application's resources (the "Localization" folder with the translation file) beside the
# target's executable, where the application looks for them on platforms without bundles.
function(pedalyx_copy_resources target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources $<TARGET_FILE_DIR:${target}>
        VERBATIM)
    # Relinking on a change of a resource re-runs the copy.
    file(GLOB_RECURSE resources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${resources})
endfunction()
