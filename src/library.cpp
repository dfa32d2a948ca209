// The shared library carries no code of its own: it exists so that programs
// can link the public C++ interface (include/seq2mov/) and load the exported
// C interface (the video output device calls and the sample description
// extension functions) with dlopen.
