// Rasters through GDAL's virtual file systems: a Cloud Optimized GeoTIFF streamed with range
// requests from a small HTTP server on the loopback address, and a GeoTIFF inside a zip. Their
// tiles must be those of the same raster read from a plain file.

#include "host/HostCommand.h"

#include <Rasters/GdalRasterSource.h>
#include <Rasters/TileData.h>
#include <arpa/inet.h>
#include <atomic>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
// Serves one file over HTTP/1.1 on 127.0.0.1, answering HEAD, GET and GET with a byte range
// (206), one request per connection; counts what it was asked.
class RangeServer
{
public:
    // Binding to port 0 lets the system pick a free port, so test runs side by side do not
    // collide. The socket already listens when the constructor returns, so a client that connects
    // before the worker first polls waits in the backlog.
    explicit RangeServer(std::string content) : body(std::move(content))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0) {
            throw std::runtime_error("cannot listen on the loopback address");
        }
        // The port was 0 in the request, so the number actually given has to be read back before
        // url() can name it.
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, because serve() uses the listener and body without a lock: both must be
        // set before the thread runs and stay unchanged while it does.
        worker = std::thread([this] { serve(); });
    }
    ~RangeServer()
    {
        // An idle serve() sees the flag when its poll times out, within about 50 ms. The join
        // comes before the close so that the worker does not poll a descriptor that is already
        // closed.
        stopping = true;
        worker.join();
        ::close(listener);
    }
    std::string url(const std::string& name) const
    {
        return "/vsicurl/http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }

    // Atomic because the worker counts while the test thread reads. Both counters go up before the
    // reply is sent, so a client holding its data has already been counted.
    std::atomic<int> rangeRequests{0};
    std::atomic<int> wholeRequests{0};

private:
    void serve()
    {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            // accept() alone would block until the next client came, and the destructor's join
            // with it; the timeout brings the loop back to its check of the flag.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                answer(connection);
                ::close(connection);
            }
        }
    }

    void answer(int connection)
    {
        std::string request;
        char buffer[4096];
        // The headers may come in several pieces, so reading goes on to the blank line that ends
        // them. HEAD and GET carry no body here, so nothing after it matters. A client that closes
        // early gets no reply.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
            if (received <= 0) {
                return;
            }
            request.append(buffer, size_t(received));
        }
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        const bool head = request.rfind("HEAD ", 0) == 0;
        std::ostringstream response;
        std::string payload;
        const size_t range = request.find("Range: bytes=");
        // The spaces around the name make the whole path match, as in "GET /raster.tif HTTP/1.1".
        // Another name gets a 404 and changes neither counter.
        if (request.find(" /" + std::string("raster.tif") + " ") == std::string::npos) {
            response << "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (range != std::string::npos && !head) {
            size_t first = 0, last = 0;
            std::sscanf(request.c_str() + range, "Range: bytes=%zu-%zu", &first, &last);
            // Both ends of a range are inclusive and a client may ask past the end: for a body of
            // 10000 bytes, 0-16383 becomes 0-9999, and the + 1 below makes that 10000 bytes.
            last = std::min(last, body.size() - 1);
            payload = first <= last ? body.substr(first, last - first + 1) : std::string();
            ++rangeRequests;
            response << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " << first << "-" << last << "/"
                     << body.size() << "\r\nAccept-Ranges: bytes\r\nContent-Length: " << payload.size()
                     << "\r\nConnection: close\r\n\r\n";
        } else {
            // A HEAD request lands here even with a Range header. It gets the full length from
            // body.size() but no payload, which tells the client the file's size without a
            // download.
            if (!head) {
                ++wholeRequests;
                payload = body;
            }
            response << "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " << body.size()
                     << "\r\nConnection: close\r\n\r\n";
        }
        const std::string text = response.str() + payload;
        // send() may take just part of the text, so the rest is offered again. MSG_NOSIGNAL turns
        // a connection closed by the client into an error return; otherwise SIGPIPE would end the
        // test process.
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t written = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (written <= 0) {
                return;
            }
            sent += size_t(written);
        }
    }

    std::string body;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// Every post of every level of two sources is the same.
void expectSameTiles(const TileSource& expected, const TileSource& actual)
{
    // Asserted, since the loop below uses the expected source's levels to read from both. A failed
    // assertion leaves this function but not the calling test.
    ASSERT_EQ(expected.getDescriptor().levelCount, actual.getDescriptor().levelCount);
    EXPECT_DOUBLE_EQ(expected.getDescriptor().west, actual.getDescriptor().west);
    EXPECT_DOUBLE_EQ(expected.getDescriptor().north, actual.getDescriptor().north);
    std::unique_ptr<TileReader> expectedReader = expected.createReader();
    std::unique_ptr<TileReader> actualReader = actual.createReader();
    TileData a, b;
    for (const PyramidLevel& level : expected.getPyramid().getLevels()) {
        for (int y = 0; y < level.tilesY; ++y) {
            for (int x = 0; x < level.tilesX; ++x) {
                expectedReader->readTile(level.level, x, y, a);
                actualReader->readTile(level.level, x, y, b);
                ASSERT_EQ(a.texels, b.texels) << "tile " << level.level << ", " << x << ", " << y;
            }
        }
    }
}

SourceSettings tiles(int posts)
{
    SourceSettings settings;
    settings.tilePosts = posts;
    return settings;
}
} // namespace

TEST(VirtualFile, CloudOptimizedGeoTiffStreamsWithRangeRequests)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(700, 600, 5.0, 47.0, 0.001);
    raster.noData = -9999.0;
    writeGeoTiff(folder.file("plain.tif"), raster);
    GDALAllRegister();
    GDALDatasetH plain = GDALOpen(folder.file("plain.tif").c_str(), GA_ReadOnly);
    // Blocks of 256 split the 700 x 600 raster into 3 x 3 at full resolution, so there are
    // separate parts to fetch. The list must end with a null pointer.
    const char* options[] = {"COMPRESS=DEFLATE", "BLOCKSIZE=256", nullptr};
    GDALDatasetH cog = GDALCreateCopy(GDALGetDriverByName("COG"), folder.file("raster.tif").c_str(), plain, FALSE,
                                      const_cast<char**>(options), nullptr, nullptr);
    ASSERT_NE(cog, nullptr);
    // Closing writes out what GDAL still holds, so it has to happen before the file's bytes are
    // read for the server.
    GDALClose(cog);
    GDALClose(plain);

    RangeServer server(readFile(folder.file("raster.tif")));
    // Each request is bounded in time, so a server that stops answering fails the test instead of
    // hanging it.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "20");
    // The local side opens the same COG, not plain.tif, so the two sources differ just in how the
    // bytes reach GDAL.
    auto local = GdalRasterSource::openElevation(folder.file("raster.tif"), tiles(128));
    auto remote = GdalRasterSource::openElevation(server.url("raster.tif"), tiles(128));
    expectSameTiles(*local, *remote);
    // Checked before the commands below, which send requests of their own to the same server.
    EXPECT_GT(server.rangeRequests.load(), 0);
    EXPECT_EQ(server.wholeRequests.load(), 0);

    // The command finds the remote file too.
    RunResult info = runHost(folder, {"info", "--dem", server.url("raster.tif"), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["sources"][0]["name"], server.url("raster.tif"));
    // The server answers this name with a 404, which the command must report as a missing file.
    RunResult missing = runHost(folder, {"info", "--dem", server.url("missing.tif")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("missing.tif: no such file"), std::string::npos) << missing.err;
}

TEST(VirtualFile, GeoTiffInsideAZipIsRead)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(300, 200, 5.0, 47.0, 0.01);
    writeGeoTiff(folder.file("plain.tif"), raster);
    const std::string bytes = readFile(folder.file("plain.tif"));
    // The path up to rasters.zip names the archive, and the rest names the entry inside it.
    const std::string inside = "/vsizip/" + folder.file("rasters.zip") + "/terrain/dem.tif";
    VSILFILE* file = VSIFOpenL(inside.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), file), bytes.size());
    // The zip's directory is written on closing, so the archive cannot be opened for reading
    // before this.
    VSIFCloseL(file);

    auto plain = GdalRasterSource::openElevation(folder.file("plain.tif"), tiles(64));
    auto zipped = GdalRasterSource::openElevation(inside, tiles(64));
    expectSameTiles(*plain, *zipped);
}
