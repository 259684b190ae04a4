// The image reader server. The engine spawns it once (image_reader_server.cpp)
// from a copy of this program it holds in memory, with /dev/null as its
// input and output, the engine's standard error, and its control socket as
// descriptor 4. Its loop (reader_server_loop.h) forks a reader child for
// each request, which runs the asset readers and the image decoders.

#include "assets/file_readers.h"
#include "assets/reader_server_loop.h"

int main(int argc, char** argv) {
    vorn::ReaderDispatch dispatch;
    dispatch.readFile = vorn::run_asset_file_reader;
    dispatch.decodesImages = true;
    return vorn::run_reader_server(argc, argv, dispatch);
}
