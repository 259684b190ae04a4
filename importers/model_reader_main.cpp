// The model reader server: the image reader's server loop
// (assets/reader_server_loop.h) over the model readers (model_readers.h),
// spawned on the first model file a load reads. Its children take the
// image readers' limits; they decode no images.

#include "assets/reader_server_loop.h"
#include "importers/model_readers.h"

int main(int argc, char** argv) {
    vorn::ReaderDispatch dispatch;
    dispatch.readFile = vorn::run_model_reader;
    return vorn::run_reader_server(argc, argv, dispatch);
}
