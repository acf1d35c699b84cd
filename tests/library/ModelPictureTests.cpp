/*
 * Runs the picture decoder and the picture loader against sound, damaged and oversized files. The
 * decoder tests need no server: they take fixture files or pictures encoded on the spot, pass the
 * bytes to modelpicture::decode and look at the image that comes back, where an invalid image
 * means refused. The ModelPictureLoad tests put a local web server and the file cache around
 * modelpicture::load, and check three results together: whether the shown picture is to be
 * replaced, which image is given, and what the cache holds afterwards. Their SetUp serves one good
 * picture 40 pixels wide, so a width of 40 stands for that picture throughout.
 */
#include "library/ModelPicture.h"

#include "library/Cache.h"
#include "standins/TestWebServer.h"
#include "tests/library/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

namespace
{
juce::File fixture(const char* name)
{
    return juce::File(PEDALYX_TESTS_DIR).getChildFile("library/fixtures/pictures").getChildFile(name);
}

// The result of the read is dropped, so a file that can't be read gives an empty block.
juce::MemoryBlock load(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

// The format comes as an rvalue reference so that callers can pass a temporary, such as
// encoded(juce::JPEGImageFormat(), 30, 20), to a writer that is not const.
juce::MemoryBlock encoded(juce::ImageFileFormat&& format, int width, int height)
{
    juce::Image picture(juce::Image::RGB, width, height, true);
    // The Graphics object is a temporary that ends with this statement, so the drawing is finished
    // before the encoder reads the pixels.
    juce::Graphics(picture).fillAll(juce::Colours::teal);
    juce::MemoryOutputStream out;
    format.writeImageToStream(picture, out);
    return out.getMemoryBlock();
}

// The smallest GIF there is: one transparent pixel.
juce::MemoryBlock onePixelGif()
{
    const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                   0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    return juce::MemoryBlock(bytes, sizeof(bytes));
}

// Works on its own copy, so one picture can be cut at several places and still be used whole
// afterwards.
juce::MemoryBlock cut(juce::MemoryBlock bytes, size_t size)
{
    bytes.setSize(size);
    return bytes;
}

juce::MemoryBlock wholePng()
{
    return load(juce::File(PEDALYX_TESTS_DIR).getChildFile("../ui/pictures/about_background.png"));
}
} // namespace

TEST(ModelPictureDecoder, DecodesWholePicturesAndRefusesDamagedOnesWithoutCrashing)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int width; // 0: refused
    };
    const auto png = wholePng();
    // Also guards the subtraction in the table below: with an empty picture, its size minus 12
    // would wrap round to a huge number.
    ASSERT_GT(png.getSize(), 5000u);
    // The width expected of the whole PNG is read with JUCE's own decoder, so the picture can be
    // exchanged without changing the table. The end chunk of a PNG is 12 bytes long (length, type
    // and checksum, 4 each), so cutting 12 bytes removes exactly that chunk. The limit is tried
    // from both sides: maxDimension is accepted, one pixel more in either direction is refused.
    const std::vector<Case> cases{
        {"whole PNG", png, juce::PNGImageFormat::loadFrom(png.getData(), png.getSize()).getWidth()},
        {"JPEG", encoded(juce::JPEGImageFormat(), 30, 20), 30},
        {"GIF", onePixelGif(), 1},
        {"PNG cut to 5000 bytes", load(fixture("png_cut_at_5000.png")), 0},
        {"JPEG cut to 200 bytes", load(fixture("jpeg_cut_at_200.jpg")), 0},
        {"fuzzed GIF", load(fixture("fuzzed.gif")), 0},
        // The system's decoder would take 2 GB for the chunk it announces.
        {"PNG with a chunk longer than the file", load(fixture("png_chunk_longer_than_file.png")), 0},
        {"PNG cut before its end chunk", cut(png, png.getSize() - 12), 0},
        // The system's decoder would write past its tables on this one.
        {"JPEG with a Huffman table of more than 256 codes", load(fixture("jpeg_huffman_over_256.jpg")), 0},
        {"HTML page", juce::MemoryBlock("<html><body>Sign in</body></html>", 33), 0},
        {"empty", juce::MemoryBlock(), 0},
        {"PNG wider than the limit", encoded(juce::PNGImageFormat(), modelpicture::maxDimension + 1, 1), 0},
        {"PNG taller than the limit", encoded(juce::PNGImageFormat(), 1, modelpicture::maxDimension + 1), 0},
        {"PNG at the limit", encoded(juce::PNGImageFormat(), modelpicture::maxDimension, 1),
         modelpicture::maxDimension},
    };
    // An empty or changed fixture would be refused as well, but for another reason than the one
    // its row names. Hence the check of both sizes.
    ASSERT_EQ(load(fixture("png_cut_at_5000.png")).getSize(), 5000u);
    ASSERT_EQ(load(fixture("jpeg_cut_at_200.jpg")).getSize(), 200u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = modelpicture::decode(c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ(image.isValid(), c.width > 0);
        // A refused picture counts as width 0, so one number in the table covers both outcomes.
        EXPECT_EQ(image.isValid() ? image.getWidth() : 0, c.width);
    }
}

TEST(ModelPictureDecoder, DecodedPixelsKeepTheirColourAndTransparency)
{
    const auto bytes = encoded(juce::PNGImageFormat(), 4, 4);
    const auto image = modelpicture::decode(bytes.getData(), bytes.getSize());
    ASSERT_TRUE(image.isValid());
    // PNG loses nothing, so the colour must match exactly; the JPEG tests below allow a small
    // difference.
    EXPECT_EQ(image.getPixelAt(2, 2), juce::Colours::teal);
    // The pointer still leads to a sound picture here. The length alone has to make the decoder
    // refuse.
    EXPECT_FALSE(modelpicture::decode(bytes.getData(), 0).isValid());

    const auto gif = onePixelGif();
    EXPECT_EQ(modelpicture::decode(gif.getData(), gif.getSize()).getPixelAt(0, 0).getAlpha(), 0);
}

namespace
{
// A JPEG with detail all over, so that its scan runs through most of the file.
juce::MemoryBlock noisyJpeg(int width, int height)
{
    juce::Image picture(juce::Image::RGB, width, height, true);
    // The seed is fixed, so each run encodes the same pixels. The OR below sets the alpha byte to
    // 0xFF whatever the generator gives: 0x00123456 becomes 0xFF123456.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelAt(x, y, juce::Colour((uint32_t)random() | 0xFF000000u));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(picture, out);
    return out.getMemoryBlock();
}

// A progressive JPEG (about ten scans) of one colour, written with the system's libjpeg.
juce::MemoryBlock progressiveJpeg(int width, int height, juce::Colour colour)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // libjpeg needs its error manager in place before jpeg_create_compress, which may already
    // report through it. The standard manager ends the process on a fatal error, so no return
    // codes are checked here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and enlarges it as
    // needed. The memory then belongs to the caller, hence the free at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = 3;
    // The input colour space has to be set before jpeg_set_defaults, which derives the other
    // settings from it. The progressive scan script comes after the defaults, since they would
    // reset it, and before the compression starts.
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // One row serves for the whole picture, as it has a single colour: a width of 40 gives 120
    // samples, three to a pixel.
    std::vector<JSAMPLE> row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), {colour.getRed(), colour.getGreen(), colour.getBlue()});
    // jpeg_write_scanlines moves next_scanline on, so the loop has no counter of its own.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Buffer and size are final only after this call, which writes the remaining data and the end
    // marker. The block below copies the bytes, so the library's buffer can be freed afterwards.
    jpeg_finish_compress(&info);
    juce::MemoryBlock result(buffer, size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

// The picture with the frame header's height and width replaced.
juce::MemoryBlock withFrameSize(juce::MemoryBlock bytes, int width, int height)
{
    // Patches the caller's copy, which came by value. In a baseline frame header two marker bytes,
    // two length bytes and one precision byte come first, so the height starts at offset 5 and the
    // width at 7, high byte first: a height of 20 is stored as 0, 20.
    auto* data = static_cast<uint8_t*>(bytes.getData());
    // The search begins behind the two bytes of the start marker. Its bound keeps offset i + 8,
    // the last one written, inside the block.
    for (size_t i = 2; i + 9 < bytes.getSize(); ++i)
    {
        if (data[i] == 0xFF && data[i + 1] == 0xC0)
        {
            data[i + 5] = (uint8_t)(height >> 8);
            data[i + 6] = (uint8_t)height;
            data[i + 7] = (uint8_t)(width >> 8);
            data[i + 8] = (uint8_t)width;
            return bytes;
        }
    }
    // Only a baseline header is matched, so a progressive JPEG would end up here. The test is
    // marked as failed and the bytes go back unchanged.
    ADD_FAILURE() << "no frame header";
    return bytes;
}
} // namespace

TEST(ModelPictureDecoder, DamagedJpegsAreRefusedAndSoundOnesKeepTheirSizeAndColour)
{
    const auto noisy = noisyJpeg(64, 48);
    const auto small = encoded(juce::JPEGImageFormat(), 30, 20);
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // Most rows are made from the two sound pictures above, so the damage is the only difference.
    // Random noise compresses badly, which puts the cut at three fifths well inside the scan. The
    // end marker is 2 bytes long, so the next cut takes away nothing else.
    const std::vector<Case> damaged{
        {"cut to 200 bytes", load(fixture("jpeg_cut_at_200.jpg"))},
        {"cut in the middle of its scan", cut(noisy, noisy.getSize() * 3 / 5)},
        {"cut just before its end marker", cut(noisy, noisy.getSize() - 2)},
        {"only the start marker", cut(small, 3)},
        {"a Huffman table of more than 256 codes", load(fixture("jpeg_huffman_over_256.jpg"))},
        {"wider than the limit", encoded(juce::JPEGImageFormat(), modelpicture::maxDimension + 1, 1)},
        {"a header announcing 65535 by 65535", withFrameSize(small, 65535, 65535)},
        {"a header announcing no rows", withFrameSize(small, 30, 0)},
        {"zero length", cut(small, 0)},
    };
    for (const auto& c : damaged)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(modelpicture::decode(c.bytes.getData(), c.bytes.getSize()).isValid());
    }

    // The rows above changed copies, so this is still the untouched picture, whose cut and patched
    // forms were refused.
    const auto image = modelpicture::decode(small.getData(), small.getSize());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 30);
    EXPECT_EQ(image.getHeight(), 20);
    // The pixel lies in the middle of a picture of one colour. JPEG is lossy, so each channel may
    // be off by up to 4, while alpha must be full because the format has none.
    const auto pixel = image.getPixelAt(15, 10);
    const auto teal = juce::Colours::teal;
    EXPECT_EQ(pixel.getAlpha(), 0xFF);
    EXPECT_NEAR(pixel.getRed(), teal.getRed(), 4);
    EXPECT_NEAR(pixel.getGreen(), teal.getGreen(), 4);
    EXPECT_NEAR(pixel.getBlue(), teal.getBlue(), 4);

    // The noisy picture decodes when whole, so its two cut forms were refused for the cut and not
    // for their content.
    const auto whole = modelpicture::decode(noisy.getData(), noisy.getSize());
    EXPECT_EQ(whole.getWidth(), 64);
    EXPECT_EQ(whole.getHeight(), 48);

    const auto progressive = progressiveJpeg(40, 24, juce::Colours::orange);
    const auto scans = modelpicture::decode(progressive.getData(), progressive.getSize());
    ASSERT_TRUE(scans.isValid());
    EXPECT_EQ(scans.getWidth(), 40);
    EXPECT_NEAR(scans.getPixelAt(20, 12).getRed(), juce::Colours::orange.getRed(), 4);
    // The early scans of a progressive file already describe the whole area coarsely, so half a
    // file could pass for a blurred picture. It has to be refused all the same.
    EXPECT_FALSE(modelpicture::decode(progressive.getData(), progressive.getSize() / 2).isValid());
}

TEST(ModelPictureDecoder, RandomlyDamagedPicturesNeverCrashTheDecoder)
{
    // Most useful under the address sanitizer: flipped bytes, cut ends and stretched headers.
    std::mt19937 random(13);
    // Sound pictures and ones that are already damaged take turns, 150 rounds each. None of them
    // may be empty, because the positions below are taken modulo the size.
    for (const auto& original : {wholePng(), encoded(juce::JPEGImageFormat(), 40, 30), onePixelGif(),
                                 load(fixture("fuzzed.gif")), load(fixture("jpeg_cut_at_200.jpg"))})
    {
        for (int round = 0; round < 150; ++round)
        {
            // Each round starts from a fresh copy, so damage doesn't add up over the rounds.
            juce::MemoryBlock damaged(original);
            auto* bytes = static_cast<uint8_t*>(damaged.getData());
            // One to eight bytes are overwritten. A position can come up twice and a new value can
            // equal the old one, so the picture may stay decodable.
            const int flips = 1 + (int)(random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[random() % damaged.getSize()] = (uint8_t)random();
            // About one round in three also shortens the data, to between 1 byte and its full
            // length: the GIF of 43 bytes ends up with 1 to 43.
            if (random() % 3 == 0)
                damaged.setSize(1 + random() % damaged.getSize());
            const auto image = modelpicture::decode(damaged.getData(), damaged.getSize());
            // Either outcome is right for random damage. What counts is that decode returns, and
            // that an accepted picture keeps to the limits.
            if (image.isValid())
            {
                EXPECT_LE(image.getWidth(), modelpicture::maxDimension);
                EXPECT_LE(image.getHeight(), modelpicture::maxDimension);
            }
        }
    }
}

namespace
{
const juce::String picturePath = "/images/halo.png";

class ModelPictureLoad : public servertest::ServerConnectionFixture
{
protected:
    // The address is taken once and kept. Tests that stop and restart the server go on using it,
    // so the server has to come back under the same address.
    void SetUp() override
    {
        ServerConnectionFixture::SetUp();
        good = encoded(juce::PNGImageFormat(), 40, 20);
        server.addDocument(picturePath, good, "image/png");
        ASSERT_TRUE(server.start(0));
        address = server.getUrl(picturePath).toStdString();
        cacheName = modelpicture::cacheName(address);
        ASSERT_EQ(cacheName, "images/halo.png");
    }

    void TearDown() override
    {
        server.stop();
        ServerConnectionFixture::TearDown();
    }

    juce::MemoryBlock cached() const
    {
        juce::MemoryBlock data;
        Cache::Load(cacheName, data);
        return data;
    }

    TestWebServer server;
    HttpFetcher fetcher;
    juce::MemoryBlock good;
    std::string address;
    std::string cacheName;
};
} // namespace

TEST_F(ModelPictureLoad, GoodPictureIsShownAndCached)
{
    const auto outcome = modelpicture::load(fetcher, address);
    EXPECT_TRUE(outcome.replace);
    EXPECT_EQ(outcome.image.getWidth(), 40);
    // The cache holds the bytes as they were served, not a picture encoded again.
    EXPECT_EQ(cached(), good);
}

TEST_F(ModelPictureLoad, AnythingButAWholeDecodablePictureLeavesTheCachedCopyInUse)
{
    // A row spoils the download in one of three ways: the server misbehaves, it serves other
    // bytes, or it is stopped, which the loop recognises by the row's name.
    struct Case
    {
        const char* name;
        std::optional<TestWebServer::Behaviour> behaviour;
        juce::MemoryBlock served; // replaces the picture when not empty
    };
    const juce::String portal = "<html><body>Please sign in to use this network.</body></html>";
    const std::vector<Case> cases{
        {"404 page", TestWebServer::Behaviour::withStatus(404, "<html>Not Found</html>"), {}},
        {"captive portal page", TestWebServer::Behaviour::withStatus(200, portal), {}},
        {"503", TestWebServer::Behaviour::withStatus(503, "busy"), {}},
        {"cut off by the network", TestWebServer::Behaviour::truncated(5000), wholePng()},
        {"PNG cut to 5000 bytes", std::nullopt, load(fixture("png_cut_at_5000.png"))},
        {"JPEG cut to 200 bytes", std::nullopt, load(fixture("jpeg_cut_at_200.jpg"))},
        {"fuzzed GIF", std::nullopt, load(fixture("fuzzed.gif"))},
        {"stalled host", TestWebServer::Behaviour::stall(), {}},
        {"unknown encoding", TestWebServer::Behaviour::encoded("br"), {}},
        {"service down", std::nullopt, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every row starts with a good cached copy and a server without leftovers from the row
        // before.
        ASSERT_TRUE(Cache::Save(cacheName, good));
        server.clearBehaviours();
        server.addDocument(picturePath, c.served.isEmpty() ? good : c.served, "image/png");
        if (c.behaviour)
            server.setBehaviour(picturePath, *c.behaviour);
        if (std::string(c.name) == "service down")
            server.stop();

        const auto outcome = modelpicture::load(fetcher, address, 300);
        // Releases a request that is still held and brings the server back before the next row,
        // also after the one that stopped it.
        server.releaseStalls();
        server.start();

        // The picture comes from the cache, and the failure is reported beside it. Several rows
        // would give width 40 and the same cached bytes after a successful download too, so only
        // the error shows that the download was turned down.
        EXPECT_TRUE(outcome.replace);
        EXPECT_EQ(outcome.image.getWidth(), 40);
        EXPECT_EQ(cached(), good);
        EXPECT_TRUE(outcome.error.isNotEmpty());
    }
}

TEST_F(ModelPictureLoad, WithoutACachedCopyAFailedDownloadKeepsThePreviousPicture)
{
    server.setBehaviour(picturePath, TestWebServer::Behaviour::withStatus(404, "<html>Not Found</html>"));
    const auto outcome = modelpicture::load(fetcher, address);
    // Without replace the view keeps what it shows. The error page must not end up in the cache
    // either, where a later start would find it.
    EXPECT_FALSE(outcome.replace);
    EXPECT_FALSE(Cache::getFile(cacheName).exists());
}

TEST_F(ModelPictureLoad, DamagedCachedCopyIsSetAsideAndShowsNoPicture)
{
    const auto damaged = load(fixture("png_cut_at_5000.png"));
    ASSERT_TRUE(Cache::Save(cacheName, damaged));
    // With the service down, the damaged cached copy is the only source left.
    server.stop();

    const auto first = modelpicture::load(fetcher, address);
    // Replace together with an invalid image means that the shown picture is to be taken away.
    // This differs from the failed download without a cached copy, where the previous picture
    // stays.
    EXPECT_TRUE(first.replace);
    EXPECT_FALSE(first.image.isValid());
    EXPECT_FALSE(Cache::getFile(cacheName).exists());
    juce::MemoryBlock aside;
    EXPECT_TRUE(Cache::Load(cacheName + ".unusable", aside));
    EXPECT_EQ(aside, damaged);

    // The next start finds nothing to decode.
    EXPECT_FALSE(modelpicture::load(fetcher, address).replace);

    // The service back, the good picture takes the cached copy's place.
    server.start();
    EXPECT_EQ(modelpicture::load(fetcher, address).image.getWidth(), 40);
    EXPECT_EQ(cached(), good);
}

TEST_F(ModelPictureLoad, OnlyWebAddressesAreFetchedOrLookedUp)
{
    // A real, decodable picture lies at this path, so a refusal below can't come from a missing
    // file.
    const auto local = localData.get().getChildFile("secret.png");
    ASSERT_TRUE(local.replaceWithData(good.getData(), good.getSize()));
    for (const std::string& other : {"file://" + local.getFullPathName().toStdString(),
                                     local.getFullPathName().toStdString(), std::string("ftp://127.0.0.1/x.png")})
    {
        SCOPED_TRACE(other);
        EXPECT_EQ(modelpicture::cacheName(other), "");
        const auto outcome = modelpicture::load(fetcher, other);
        EXPECT_FALSE(outcome.replace);
        EXPECT_FALSE(outcome.image.isValid());
    }
}

TEST_F(ModelPictureLoad, PictureOverTheByteLimitIsRefused)
{
    juce::MemoryBlock huge(good);
    // One byte over the limit. The good picture still stands at the front, so the refusal has to
    // come from the size.
    huge.setSize((size_t)modelpicture::maxBytes + 1, true); // a PNG followed by zeros
    server.addDocument(picturePath, huge, "image/png");
    const auto outcome = modelpicture::load(fetcher, address);
    EXPECT_FALSE(outcome.replace);
    EXPECT_FALSE(Cache::getFile(cacheName).exists());
}
