# Install: the program folder as one relocatable tree in lib/orva (every part finds the others
# through RPATH $ORIGIN and /proc/self/exe), a launcher link in bin, and the desktop entry and
# icon under share. Tests, test plug-ins, benchmarks and developer tools stay in the build.
set(ORVA_INSTALL_PROGRAM_DIR lib/orva)
set(ORVA_INSTALLED_TARGETS
    ORVA Cores CoresUi Matchloom Communications Logger Tracelens Layerscope Plotdeck Curvekit
    Syncwell Steerhub
    jetread) # the Access table reader the database layer runs from the program folder
foreach(target ${ORVA_INSTALLED_TARGETS})
    if(TARGET ${target})
        # Qt's project set-up adds $ORIGIN/../lib for some folders; the tree needs $ORIGIN alone.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${target}
                RUNTIME DESTINATION ${ORVA_INSTALL_PROGRAM_DIR}
                LIBRARY DESTINATION ${ORVA_INSTALL_PROGRAM_DIR})
    endif()
endforeach()

if(TARGET ORVA)
    install(CODE "
        set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        file(MAKE_DIRECTORY \"\${prefix}/bin\")
        file(CREATE_LINK ../${ORVA_INSTALL_PROGRAM_DIR}/ORVA \"\${prefix}/bin/orva\" SYMBOLIC)
        message(STATUS \"Installing: \${prefix}/bin/orva\")
        # The desktop entry names the program by its installed path; the tree itself moves freely.
        set(ORVA_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${ORVA_INSTALL_PROGRAM_DIR}/ORVA\")
        configure_file(\"${CMAKE_SOURCE_DIR}/ORVA/share/orva.desktop.in\"
                       \"\${prefix}/share/applications/orva.desktop\" @ONLY)
        message(STATUS \"Installing: \${prefix}/share/applications/orva.desktop\")
    ")
    install(FILES ${CMAKE_SOURCE_DIR}/ORVA/share/orva.svg
            DESTINATION share/icons/hicolor/scalable/apps)
endif()
