// Stands in for the TIFF library with every function that the decoder calls but the last
// one the loader looks up (TIFFRGBAImageEnd), so a load must fail naming that one. Only
// the names matter: nothing calls these.
void TIFFOpenOptionsAlloc(void) {}
void TIFFOpenOptionsFree(void) {}
void TIFFOpenOptionsSetMaxSingleMemAlloc(void) {}
void TIFFOpenOptionsSetErrorHandlerExtR(void) {}
void TIFFOpenOptionsSetWarningHandlerExtR(void) {}
void TIFFClientOpenExt(void) {}
void TIFFClose(void) {}
void TIFFGetField(void) {}
void TIFFGetFieldDefaulted(void) {}
void TIFFIsTiled(void) {}
void TIFFComputeTile(void) {}
void TIFFNumberOfStrips(void) {}
void TIFFNumberOfTiles(void) {}
void TIFFGetStrileOffset(void) {}
void TIFFGetStrileByteCount(void) {}
void TIFFReadEncodedStrip(void) {}
void TIFFReadEncodedTile(void) {}
void TIFFRGBAImageOK(void) {}
void TIFFRGBAImageBegin(void) {}
void TIFFRGBAImageGet(void) {}
