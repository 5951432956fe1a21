/*
 * Compiles construction and destruction where unique_ptr sees a complete velagui::Gui.
 */
#include "plugin/clap/editor_state.h"

#include "gui/gui.h"

EditorState::EditorState() = default;
EditorState::~EditorState() = default;
