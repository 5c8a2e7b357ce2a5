// src/platform/main.cpp
#include "platform/application.h"

//! The process entry point: everything happens in run().
int main(int argc, char** argv) { brenk::platform::run(argc, argv); }
