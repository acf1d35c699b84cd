option(PEDALYX_WERROR "Treat warnings in the project's own code as errors" OFF)

function(pedalyx_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(PEDALYX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# pedalyx_include_root(folder out_var)
# A folder's own include root: a folder under the build tree that holds only a link named after the
# source folder, so that "folder/File.h" resolves there and nothing beside the folder does. A target
# that gets only its own root and those of what it links cannot include a layer it does not link.
function(pedalyx_include_root folder out_var)
    set(root ${PROJECT_BINARY_DIR}/include/${folder})
    if(NOT IS_SYMLINK ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# pedalyx_add_library(name FOLDER f [EXCLUDE file...] LINKS lib...)
# Every .cpp in the folder belongs to the library, which exposes the folder's own include root only;
# the layers below come in through LINKS. A folder without sources yet gives an interface library, so
# later work only adds files.
function(pedalyx_add_library name)
    cmake_parse_arguments(ARG "" "FOLDER" "EXCLUDE;LINKS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    pedalyx_include_root(${ARG_FOLDER} root)

    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${root})
        target_link_libraries(${name} PUBLIC ${ARG_LINKS})
        pedalyx_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${root})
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
