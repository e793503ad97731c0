// Stand-in grammar server for tests: answers "/v2/check" on 127.0.0.1 with
// the matches scripted in "standin.conf" of its working directory, one
// tab-separated line each:
//   delay <ms>                          wait before listening
//   status <code>                       the status of every answer
//   fix <word> <replacement> <rule id>  a match for each whole-word occurrence
// Every checked text is appended to "checked.txt".
package org.languagetool.server;

import com.sun.net.httpserver.HttpServer;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Executors;

public class HTTPServer {
  private static String quote(String s) {
    return "\"" + s.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
  }

  private static boolean letterAt(String text, int i) {
    return i >= 0 && i < text.length() && Character.isLetter(text.charAt(i));
  }

  public static void main(String[] args) throws Exception {
    int port = -1;
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--port")) port = Integer.parseInt(args[i + 1]);
    }
    if (port < 0) System.exit(2);

    long delay = 0;
    int status = 200;
    List<String[]> fixes = new ArrayList<>();
    Path conf = Path.of("standin.conf");
    if (Files.exists(conf)) {
      for (String line : Files.readAllLines(conf, StandardCharsets.UTF_8)) {
        String[] f = line.split("\t");
        if (f[0].equals("delay")) delay = Long.parseLong(f[1]);
        if (f[0].equals("status")) status = Integer.parseInt(f[1]);
        if (f[0].equals("fix") && f.length == 4) fixes.add(f);
      }
    }
    Thread.sleep(delay);

    final int answerStatus = status;
    HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 16);
    server.createContext("/v2/check", exchange -> {
      String body = new String(exchange.getRequestBody().readAllBytes(), StandardCharsets.UTF_8);
      String text = "";
      for (String pair : body.split("&")) {
        int eq = pair.indexOf('=');
        if (eq > 0 && pair.substring(0, eq).equals("text")) {
          text = URLDecoder.decode(pair.substring(eq + 1), StandardCharsets.UTF_8);
        }
      }
      synchronized (HTTPServer.class) {
        Files.writeString(Path.of("checked.txt"), text + "\n", StandardCharsets.UTF_8, StandardOpenOption.CREATE,
                          StandardOpenOption.APPEND);
      }
      StringBuilder out = new StringBuilder("{\"matches\":[");
      boolean first = true;
      for (String[] f : fixes) {
        for (int at = text.indexOf(f[1]); at >= 0; at = text.indexOf(f[1], at + 1)) {
          if (letterAt(text, at - 1) || letterAt(text, at + f[1].length())) continue;
          if (!first) out.append(',');
          first = false;
          // Offsets and lengths in UTF-16 code units, as Java strings count.
          out.append("{\"offset\":").append(at).append(",\"length\":").append(f[1].length())
              .append(",\"replacements\":[{\"value\":").append(quote(f[2])).append("}]")
              .append(",\"rule\":{\"id\":").append(quote(f[3])).append("}}");
        }
      }
      out.append("]}");
      byte[] bytes = out.toString().getBytes(StandardCharsets.UTF_8);
      exchange.getResponseHeaders().set("Content-Type", "application/json");
      exchange.sendResponseHeaders(answerStatus, bytes.length);
      try (OutputStream os = exchange.getResponseBody()) {
        os.write(bytes);
      }
    });
    server.setExecutor(Executors.newFixedThreadPool(4));
    server.start();
  }
}
