// src/pipeline/pipeline.cpp
#include "pipeline/pipeline.h"

#include "app/app.h"

namespace brenk::pipeline {

// Looks up the base type, so the engine's derived state must be registered under it too.
PipelineState& pipeline_state(app::App& app) { return app.state<PipelineState>(); }

}  // namespace brenk::pipeline
