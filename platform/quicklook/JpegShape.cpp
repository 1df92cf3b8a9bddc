// The shape of a JPEG as libjpeg itself reads it: its own marker reader
// parses the header and every scan header, so whatever it accepts, skips
// or stops at is what is counted here. The entropy-coded data is not
// decoded: once the header is read, the frame is shrunk to one MCU, so
// that each scan costs one MCU to pass over, and each scan's cost is
// reckoned from the frame the file declares.
#include "quicklook/PreviewImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace quicklook {
namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit *>(info->err)->jump, 1);
}

void noMessage(j_common_ptr) {}

qint64 roundUpDivide(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

struct Frame {
    qint64 width = 0;
    qint64 height = 0;
    int hMax = 1;
    int vMax = 1;
    struct Component {
        qint64 widthInBlocks = 0;
        qint64 heightInBlocks = 0;
        int h = 1;
        int v = 1;
    };
    std::vector<Component> components;
};

// The blocks one scan visits (all its components) times what each costs
// (PreviewImage.h).
qint64 scanWork(const jpeg_decompress_struct &info, const Frame &frame)
{
    const qint64 band =
        info.progressive_mode ? std::clamp(info.Se - info.Ss + 1, 1, DCTSIZE2) : qint64(DCTSIZE2);
    qint64 blocks = 0;
    if (info.comps_in_scan == 1) {
        const int index = info.cur_comp_info[0]->component_index;
        const Frame::Component &c = frame.components[size_t(index)];
        blocks = c.widthInBlocks * c.heightInBlocks;
    } else {
        const qint64 mcus = roundUpDivide(frame.width, 8 * frame.hMax) *
                            roundUpDivide(frame.height, 8 * frame.vMax);
        for (int i = 0; i < info.comps_in_scan; ++i) {
            const Frame::Component &c =
                frame.components[size_t(info.cur_comp_info[i]->component_index)];
            blocks += mcus * c.h * c.v;
        }
    }
    return blocks * (band + kJpegBlockWork) * (info.arith_code ? kJpegArithmeticFactor : 1);
}

// What libjpeg's initial set-up makes of a frame of width x height, for
// every component: the frame is now that size as far as the decoder knows.
void resizeFrame(jpeg_decompress_struct &info, JDIMENSION width, JDIMENSION height)
{
    info.image_width = width;
    info.image_height = height;
    for (int ci = 0; ci < info.num_components; ++ci) {
        jpeg_component_info &c = info.comp_info[ci];
        c.width_in_blocks =
            JDIMENSION(roundUpDivide(qint64(width) * c.h_samp_factor, info.max_h_samp_factor * 8));
        c.height_in_blocks =
            JDIMENSION(roundUpDivide(qint64(height) * c.v_samp_factor, info.max_v_samp_factor * 8));
        c.downsampled_width =
            JDIMENSION(roundUpDivide(qint64(width) * c.h_samp_factor, info.max_h_samp_factor));
        c.downsampled_height =
            JDIMENSION(roundUpDivide(qint64(height) * c.v_samp_factor, info.max_v_samp_factor));
    }
    info.total_iMCU_rows = JDIMENSION(roundUpDivide(height, info.max_v_samp_factor * 8));
}

} // namespace

namespace {

// Reads the header and every scan header into `shape` (the caller's, so
// what was counted survives the jump an error makes).
void readShape(jpeg_decompress_struct &info, ErrorExit &error, const QByteArray &jpeg,
               JpegShape &shape, Frame &frame)
{
    if (setjmp(error.jump) != 0)
        return; // an error ends the decoder's reading here too
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    shape.header = true;
    shape.arithmetic = info.arith_code;
    frame.width = info.image_width;
    frame.height = info.image_height;
    frame.hMax = std::max(1, info.max_h_samp_factor);
    frame.vMax = std::max(1, info.max_v_samp_factor);
    shape.pixels = frame.width * frame.height;
    for (int ci = 0; ci < info.num_components; ++ci) {
        const jpeg_component_info &c = info.comp_info[ci];
        frame.components.push_back(
            {c.width_in_blocks, c.height_in_blocks, c.h_samp_factor, c.v_samp_factor});
    }
    // The decoder holds every coefficient when the image comes in more
    // than one scan: one block of 64 two-byte coefficients per 8x8 of each
    // component, in whole units of its sampling factors.
    if (info.progressive_mode || info.comps_in_scan < info.num_components) {
        for (const Frame::Component &c : frame.components)
            shape.coefficientBytes += roundUpDivide(c.widthInBlocks, c.h) * c.h *
                                      roundUpDivide(c.heightInBlocks, c.v) * c.v * DCTSIZE2 *
                                      qint64(sizeof(JCOEF));
    }
    shape.scans = 1;
    shape.work = scanWork(info, frame);
    if (shape.coefficientBytes > kMaxJpegCoefficientBytes || shape.pixels > kMaxImagePixels)
        return; // refused as it is
    // One MCU from here on: the scans are read as they come, each passed
    // over, and counted at the frame's own size.
    resizeFrame(info, JDIMENSION(8 * frame.hMax), JDIMENSION(8 * frame.vMax));
    info.buffered_image = TRUE;
    info.raw_data_out = TRUE;
    jpeg_start_decompress(&info);
    for (;;) {
        const int step = jpeg_consume_input(&info);
        if (step == JPEG_REACHED_EOI || step == JPEG_SUSPENDED)
            return;
        if (step == JPEG_REACHED_SOS) {
            ++shape.scans;
            shape.work += scanWork(info, frame);
            if (shape.work > kMaxJpegWork)
                return; // enough to refuse it
        }
    }
}

} // namespace

JpegShape jpegShape(const QByteArray &jpeg)
{
    JpegShape shape;
    if (jpeg.isEmpty())
        return shape;
    jpeg_decompress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.output_message = noMessage;
    Frame frame;
    readShape(info, error, jpeg, shape, frame);
    jpeg_destroy_decompress(&info);
    return shape;
}

} // namespace quicklook
