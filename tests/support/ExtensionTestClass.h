// A test-only native extension class, "KvTestExtension", for games that call extension
// functions: it logs its launch and Init, adds two numbers (KvTest_add:to:, "d" answers),
// greets a name (KvTest_greet:, a string object answer) and counts the pause messages it gets.
#pragma once

void ExtensionTestClass_Register();
// How many onPause messages the objects of the class have received.
int ExtensionTestClass_PauseCount();
