#pragma once
// The application's Qt Test classes, each run by the program's main
// (AppTestMain.cpp) under one QApplication and one log.

int RunWindowTests(int argc, char** argv);
int RunShellTests(int argc, char** argv);
int RunPrefsTests(int argc, char** argv);
int RunBookmarkListTests(int argc, char** argv);
int RunTimelineTests(int argc, char** argv);
int RunHotKeysTests(int argc, char** argv);
int RunUrlSearchTests(int argc, char** argv);
