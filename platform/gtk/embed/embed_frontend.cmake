# The front end is built into the program: the Vite build writes into this build folder (so that
# build folders never race on ui/dist), and quarn_embed_frontend turns that output into a source
# of quarn_platform_gtk with every file Brotli-compressed.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(quarn_embed_frontend ${CMAKE_CURRENT_LIST_DIR}/embed_frontend.cpp)
target_link_libraries(quarn_embed_frontend PRIVATE PkgConfig::BROTLIENC PkgConfig::OPENSSL)

set(QUARN_UI_DIR ${PROJECT_SOURCE_DIR}/ui CACHE PATH "Source folder of the front end that is built in")
set(QUARN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE QUARN_UI_SOURCES CONFIGURE_DEPENDS ${QUARN_UI_DIR}/src/*)
find_program(NPM npm REQUIRED)
add_custom_command(
  OUTPUT ${QUARN_UI_DIST}/index.html
  COMMAND sh -c "[ -d node_modules ] || ${NPM} ci --no-audit --no-fund"
  COMMAND ${NPM} run build -- --outDir ${QUARN_UI_DIST} --emptyOutDir
  WORKING_DIRECTORY ${QUARN_UI_DIR}
  DEPENDS ${QUARN_UI_SOURCES} ${QUARN_UI_DIR}/index.html ${QUARN_UI_DIR}/package.json
          ${QUARN_UI_DIR}/package-lock.json ${QUARN_UI_DIR}/vite.config.ts
          ${QUARN_UI_DIR}/tsconfig.json
  COMMENT "Building the front end"
  VERBATIM)

set(QUARN_EMBEDDED_FRONTEND ${CMAKE_CURRENT_BINARY_DIR}/embedded_frontend.cpp)
set(QUARN_BOOTSTRAP_JS ${PROJECT_SOURCE_DIR}/platform/gtk/bootstrap.js)
set(QUARN_WINDOW_ICON ${PROJECT_SOURCE_DIR}/packaging/icons/128x128.png)
add_custom_command(
  OUTPUT ${QUARN_EMBEDDED_FRONTEND}
  COMMAND quarn_embed_frontend ${QUARN_UI_DIST} ${QUARN_BOOTSTRAP_JS} ${QUARN_WINDOW_ICON}
          ${QUARN_EMBEDDED_FRONTEND}
  DEPENDS quarn_embed_frontend ${QUARN_UI_DIST}/index.html ${QUARN_BOOTSTRAP_JS}
          ${QUARN_WINDOW_ICON}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(quarn_platform_gtk PRIVATE ${QUARN_EMBEDDED_FRONTEND})
