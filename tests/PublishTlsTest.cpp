// Publishing over TLS (mqtts://) to a real broker whose certificates the test makes with openssl:
// a broker the given authority vouches for takes the records, and each failure names its cause
// (an authority not trusted, a certificate for another host name, a port that does not speak
// TLS) instead of "A TLS error occurred".

#include "BrokerSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

constexpr int kPublishedIncompletely = 5;

std::vector<std::string> CaptureArgs(const TPty& Device, const TTempDir& Dir, const std::string& Url,
                                     const std::string& Ca, size_t Bytes) {
    std::vector<std::string> args = {"capture", "--port", Device.SlavePath(), "--baud", "115200", "--out",
                                     (Dir / "cap").string(), "--publish", Url, "--publish-ca", Ca};
    if (Bytes > 0) {
        args.push_back("--bytes");
        args.push_back(std::to_string(Bytes));
    }
    return args;
}

TEST(PublishTls, ABrokerTheAuthorityVouchesForTakesTheRecords) {
    const TTestCertificates certificates;
    TTestBroker broker(certificates.Broker());
    TTestSubscriber subscriber(broker.Port(), "tls/#");
    TTempDir dir;
    TPty device;
    const TBytes stream = FrameRun(2000, 600, 7);
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.TlsPort()) + "/tls/s1";
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, url, certificates.Path("ca.pem"), stream.size()));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; }, 30000))
        << capture.Err();
    device.Write(stream);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    EXPECT_TRUE(subscriber.WaitFor([](const std::vector<TReceived>& m) {
        size_t lines = 0;
        for (const std::string& batch : PayloadsOn(m, "tls/s1/records"))
            lines += TextLines(batch).size();
        return lines == 2000;
    })) << capture.Err();
}

TEST(PublishTls, EachFailureNamesItsCause) {
    const TTestCertificates certificates;
    TTestBroker broker(certificates.Broker());
    struct TCase {
        std::string Host;
        int Port;
        std::string Ca;
        std::string Cause;
    } cases[] = {
        {"127.0.0.1", broker.TlsPort(), certificates.Path("other-ca.pem"), "TLS certificate: the broker's certificate is not signed by a trusted certificate authority"},
        {"localhost", broker.TlsPort(), certificates.Path("ca.pem"), "TLS host name: the broker's certificate is not issued for localhost"},
        {"127.0.0.1", broker.Port(), certificates.Path("ca.pem"), "TLS protocol: 127.0.0.1:" + std::to_string(broker.Port()) + " does not answer in TLS"},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        TPty device;
        const std::string url = "mqtts://" + c.Host + ":" + std::to_string(c.Port) + "/tls/s2";
        TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, url, c.Ca, 0));
        const std::string told = "cannot publish to mqtts://" + c.Host;
        EXPECT_TRUE(WaitUntil([&] { return capture.Err().find(told) != std::string::npos; }, 30000)) << capture.Err();
        device.Write(FrameRun(500, 600));
        capture.Signal(SIGINT);
        EXPECT_EQ(capture.Wait(), kPublishedIncompletely) << capture.Err();
        const std::string err = capture.Err();
        EXPECT_NE(err.find(c.Cause), std::string::npos) << err;
        EXPECT_EQ(err.find("A TLS error occurred"), std::string::npos) << err;
    }
}

} // namespace
