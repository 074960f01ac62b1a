// Found only through the run path of the library that opens it.
extern "C" int kickletRunPathProbe() { return 42; }
